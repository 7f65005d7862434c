// Windows body of folder_open_win.h: the shell's item identifiers and a thread for the box.
#include "qvex/crash/prompt/folder_open_win.h"

#include <atomic>
#include <cwchar>
#include <new>

#include "qvex/text/path_join.h"
#include "qvex/unique_handle_win.h"

namespace qvex::crash {
namespace {

// Null means no replacement is set: OpenFolderAndSelect then uses SHOpenFolderAndSelectItems, so
// storing null again restores the shell's own call.
std::atomic<OpenFolderFn> openFolderCall{nullptr};

struct BoxRequest {
  MessageBoxFn box;
  const wchar_t* text;
  const wchar_t* caption;
};

// The box's answer travels back as the thread's exit code, so IDYES arrives as 6 and IDNO as 7.
DWORD WINAPI BoxThread(void* parameter) {
  const auto* request = static_cast<const BoxRequest*>(parameter);
  return static_cast<DWORD>(request->box(nullptr, request->text, request->caption, MB_YESNO));
}

}  // namespace

bool OpenFolderAndSelectWith(OpenFolderFn open, const wchar_t* folder, const wchar_t* const* names,
                             int count) {
  if (count < 0) return false;
  PIDLIST_ABSOLUTE folderId = ILCreateFromPathW(folder);
  if (folderId == nullptr) return false;
  // Absolute identifiers serve as the items: the shell reduces each to its last part.
  PCUITEMID_CHILD* items = count != 0 ? new (std::nothrow) PCUITEMID_CHILD[count]() : nullptr;
  // With a count of 0 the array is null on purpose; null is a failed allocation only when names
  // were given.
  if (count != 0 && items == nullptr) {
    ILFree(folderId);
    return false;
  }
  const size_t folderLength = std::wcslen(folder);
  for (int i = 0; i < count; ++i) {
    // A path that would not fit in MAX_PATH cannot be named to the shell; its file stays
    // unselected.
    if (folderLength + std::wcslen(names[i]) + 2 >= MAX_PATH) continue;
    // The 2 added above covers the separator and the terminator. With a folder of 200 characters,
    // a name of 57 gives 259 and is joined, while one of 58 gives 260, which is MAX_PATH, and is
    // skipped.
    wchar_t path[MAX_PATH];
    JoinPath(path, folder, names[i], L'\\');
    items[i] = ILCreateFromPathW(path);
  }
  const HRESULT hr = open(folderId, static_cast<UINT>(count), items, 0);
  // The array was value-initialised, so the slot of a skipped name is still null here and is
  // passed over.
  for (int i = 0; i < count; ++i) {
    if (items[i] != nullptr) ILFree(const_cast<PIDLIST_RELATIVE>(items[i]));
  }
  delete[] items;
  ILFree(folderId);
  return SUCCEEDED(hr) || hr == E_INVALIDARG;
}

bool OpenFolderAndSelect(const wchar_t* folder, const wchar_t* const* names, int count) {
  const OpenFolderFn open = openFolderCall.load(std::memory_order_acquire);
  return OpenFolderAndSelectWith(open != nullptr ? open : SHOpenFolderAndSelectItems, folder, names,
                                 count);
}

void testing::SetOpenFolderCall(OpenFolderFn open) {
  openFolderCall.store(open, std::memory_order_release);
}

// Returns 0 when the thread cannot be started or its exit code cannot be read, which matches
// neither IDYES nor IDNO.
int RunMessageBoxOnThreadWith(MessageBoxFn box, const wchar_t* text, const wchar_t* caption) {
  BoxRequest request{box, text, caption};
  const UniqueHandle thread(CreateThread(nullptr, 0, BoxThread, &request, 0, nullptr));
  if (!thread.valid()) return 0;
  // The request lives on this stack frame and the thread reads it through a pointer, so the wait
  // must have no time limit.
  WaitForSingleObject(thread.get(), INFINITE);
  DWORD answer = 0;
  if (!GetExitCodeThread(thread.get(), &answer)) answer = 0;
  return static_cast<int>(answer);
}

int RunMessageBoxOnThread(const wchar_t* text, const wchar_t* caption) {
  return RunMessageBoxOnThreadWith(MessageBoxW, text, caption);
}

}  // namespace qvex::crash
