// The crash folder in the shell and the message box thread, with the shell call and the box
// replaced: which files get selected, and the answer carried back from the box's thread.
#include "qvex/crash/prompt/folder_open_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvex::crash {
namespace {

// RecordOpen fills these three in place of the shell, and the tests read them once the call under
// test has returned. They outlive a test, so one that expects no call must first store a value of
// its own.
std::wstring openedFolder;
std::vector<std::wstring> openedItems;  // "" for an item left unselected
UINT openedCount = 0;

HRESULT WINAPI RecordOpen(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items,
                          DWORD flags) {
  EXPECT_EQ(flags, 0u);
  wchar_t path[MAX_PATH] = {};
  SHGetPathFromIDListW(folder, path);
  openedFolder = path;
  openedCount = count;
  openedItems.clear();
  for (UINT i = 0; i < count; ++i) {
    wchar_t item[MAX_PATH] = {};
    // A null entry leaves the zeroed buffer alone and is recorded as "", so each item keeps its
    // index and openedItems[1] still belongs to names[1]. The others are read as absolute ID
    // lists, which is why full paths come back.
    if (items[i] != nullptr)
      SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(items[i]), item);
    openedItems.push_back(item);
  }
  return S_OK;
}

// A folder of `length` characters (its last a backslash) under the temporary folder, made with
// the two crash files in it.
std::wstring MakeFolder(size_t length) {
  wchar_t temp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  std::wstring folder(temp, n);
  folder += L"sumrix-open-test";
  CreateDirectoryW(folder.c_str(), nullptr);
  folder += L'\\';
  // The trailing backslash takes the last character. With a prefix of 40 characters and a length
  // of 100, 59 letters and the backslash fill the rest. The length must exceed the prefix, since
  // this subtraction is unsigned.
  const size_t fill = length - folder.size() - 1;
  folder += std::wstring(fill, L'd') + L'\\';
  CreateDirectoryW(folder.c_str(), nullptr);
  for (const wchar_t* name : {L"sumrix_exception.log", L"sumrix_exception.dmp"}) {
    const std::wstring file = folder + name;
    if (file.size() >= MAX_PATH) continue;
    // CREATE_ALWAYS lets a later run reuse a folder that still holds the files of an earlier one.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return folder;
}

TEST(OpenFolderAndSelectTest, BothFilesSelectedUntilTheFolderPathReaches238) {
  CoInitialize(nullptr);
  const wchar_t* names[] = {L"sumrix_exception.log", L"sumrix_exception.dmp"};
  for (size_t length : {100u, 237u, 238u}) {
    SCOPED_TRACE(length);
    const std::wstring folder = MakeFolder(length);
    ASSERT_EQ(folder.size(), length);
    openedItems.clear();
    ASSERT_TRUE(OpenFolderAndSelectWith(RecordOpen, folder.c_str(), names, 2));
    // The path read back from an ID list has no trailing backslash, while the folder passed in
    // ends with one.
    EXPECT_EQ(openedFolder + L"\\", folder);
    ASSERT_EQ(openedCount, 2u);
    if (length < 238) {
      EXPECT_EQ(openedItems[0], folder + names[0]);
      EXPECT_EQ(openedItems[1], folder + names[1]);
    } else {
      // Each file name has 20 characters, so the full paths have 258 here, still below MAX_PATH
      // (260), and MakeFolder does not skip them. The empty items therefore come from the folder's
      // length, not from files left out.
      EXPECT_EQ(openedItems[0], L"");
      EXPECT_EQ(openedItems[1], L"");
    }
  }
}

TEST(OpenFolderAndSelectTest, MissingFilesStayUnselectedAndAMissingFolderOpensNothing) {
  CoInitialize(nullptr);
  const std::wstring folder = MakeFolder(60);
  const wchar_t* names[] = {L"no_such_file.log", L"sumrix_exception.dmp"};
  ASSERT_TRUE(OpenFolderAndSelectWith(RecordOpen, folder.c_str(), names, 2));
  ASSERT_EQ(openedItems.size(), 2u);
  EXPECT_EQ(openedItems[0], L"");
  EXPECT_EQ(openedItems[1], folder + names[1]);

  // A count that no call here would pass: if it is still 99 afterwards, RecordOpen was not
  // reached.
  openedCount = 99;
  EXPECT_FALSE(OpenFolderAndSelectWith(RecordOpen, L"Q:\\no\\such\\folder\\", names, 2));
  EXPECT_EQ(openedCount, 99u);
}

HRESULT WINAPI RefuseBadArgument(PCIDLIST_ABSOLUTE, UINT, PCUITEMID_CHILD_ARRAY, DWORD) {
  return E_INVALIDARG;
}
HRESULT WINAPI Refuse(PCIDLIST_ABSOLUTE, UINT, PCUITEMID_CHILD_ARRAY, DWORD) {
  return E_FAIL;
}

TEST(OpenFolderAndSelectTest, InvalidArgumentCountsAsAccepted) {
  CoInitialize(nullptr);
  const std::wstring folder = MakeFolder(60);
  const wchar_t* names[] = {L"sumrix_exception.log"};
  // The two fakes differ only in the HRESULT, so the pair shows that E_INVALIDARG is singled out
  // and that a failure such as E_FAIL is still reported as false.
  EXPECT_TRUE(OpenFolderAndSelectWith(RefuseBadArgument, folder.c_str(), names, 1));
  EXPECT_FALSE(OpenFolderAndSelectWith(Refuse, folder.c_str(), names, 1));
}

// AnswerYes writes these on the box's thread. The test reads them only after the call has handed
// back the box's answer.
DWORD boxThread = 0;
std::wstring boxText, boxCaption;
UINT boxType = 0;

int WINAPI AnswerYes(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
  EXPECT_EQ(owner, nullptr);
  boxThread = GetCurrentThreadId();
  boxText = text;
  boxCaption = caption;
  boxType = type;
  return IDYES;
}

TEST(RunMessageBoxOnThreadTest, TheBoxRunsOnItsOwnThreadAndItsAnswerComesBack) {
  EXPECT_EQ(RunMessageBoxOnThreadWith(AnswerYes, L"An exception occured.", L"Sumrix ver1.2.3"),
            IDYES);
  // Without this check the next one would also pass if the box had never run, because 0 differs
  // from the test's own thread id.
  EXPECT_NE(boxThread, 0u);
  EXPECT_NE(boxThread, GetCurrentThreadId());
  EXPECT_EQ(boxText, L"An exception occured.");
  EXPECT_EQ(boxCaption, L"Sumrix ver1.2.3");
  EXPECT_EQ(boxType, static_cast<UINT>(MB_YESNO));
}

}  // namespace
}  // namespace qvex::crash
