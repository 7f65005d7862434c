// The crash folder as Windows gives it, under Wine: TMP as the test sets it for its own process.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "qvex/crash/handler/crash_platform.h"

namespace qvex::crash {
namespace {

// The crash folder with TMP set to `tmp`; empty when there is none.
std::wstring FolderWithTmp(const std::wstring& tmp) {
  wchar_t saved[4096] = {};
  const DWORD had = GetEnvironmentVariableW(L"TMP", saved, 4096);
  SetEnvironmentVariableW(L"TMP", tmp.c_str());
  const std::unique_ptr<wchar_t[]> folder(NewCrashFolder());
  SetEnvironmentVariableW(L"TMP", had != 0 ? saved : nullptr);
  return folder != nullptr ? std::wstring(folder.get()) : std::wstring();
}

TEST(CrashFolderTest, EndsInOneBackslashWhateverTheTemporaryFolderEndsWith) {
  EXPECT_EQ(FolderWithTmp(L"C:\\windows\\temp"), L"C:\\windows\\temp\\");
  EXPECT_EQ(FolderWithTmp(L"C:\\windows\\temp\\"), L"C:\\windows\\temp\\");
}

TEST(CrashFolderTest, ALongFolderIsTakenWholeOrNotAtAll) {
  // Longer than MAX_PATH: Windows gives it whole to a buffer of its size, Wine refuses it. A cut
  // path would name some other folder.
  const std::wstring tmp = L"C:\\" + std::wstring(300, L'd');
  const std::wstring folder = FolderWithTmp(tmp);
  EXPECT_TRUE(folder.empty() || folder == tmp + L"\\") << folder.size();
}

}  // namespace
}  // namespace qvex::crash
