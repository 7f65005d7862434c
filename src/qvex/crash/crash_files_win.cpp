// Windows body of crash_files_win.h.
#include "qvex/crash/crash_files_win.h"

#include "qvex/unique_handle_win.h"

namespace qvex::crash {
namespace {

constexpr DWORD kPollMs = 10;

// What lies at a crash file's path, and whether it may be used.
enum class Found { kUsable, kMissing, kBusy, kRefused };

// The file at `path`, opened without sharing and without following a reparse point, when it is a
// plain file with a single name; otherwise whatever is there is deleted, when it can be.
Found OpenExisting(const wchar_t* path, DWORD access, HANDLE* file) {
  *file = INVALID_HANDLE_VALUE;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? Found::kMissing : Found::kRefused;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The link itself goes, never what it leads to.
    const bool gone =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path) : DeleteFileW(path);
    return gone ? Found::kMissing : Found::kRefused;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Found::kRefused;

  UniqueHandle h(CreateFileW(path, access, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) {
    return GetLastError() == ERROR_SHARING_VIOLATION ? Found::kBusy : Found::kRefused;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h.get(), &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
      info.nNumberOfLinks == 1) {
    *file = h.release();
    return Found::kUsable;
  }
  h.reset();  // closed before the delete, which an open handle without sharing would refuse
  return DeleteFileW(path) ? Found::kMissing : Found::kRefused;
}

// The crash file at `path`: the existing one when usable, else a new one. `*busy` tells that
// another process holds the file open.
HANDLE OpenCrashFile(const wchar_t* path, DWORD access, bool* busy) {
  *busy = false;
  if (path == nullptr || path[0] == 0) return INVALID_HANDLE_VALUE;
  HANDLE file;
  switch (OpenExisting(path, access, &file)) {
    case Found::kUsable:
      return file;
    case Found::kBusy:
      *busy = true;
      return INVALID_HANDLE_VALUE;
    case Found::kRefused:
      return INVALID_HANDLE_VALUE;
    case Found::kMissing:
      break;
  }
  // A new file, never in place of anything that appeared meanwhile. A file another crash made
  // meanwhile is looked at again at the caller's next try.
  const HANDLE created = CreateFileW(path, access, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (created == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *busy = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
            error == ERROR_SHARING_VIOLATION;
  }
  return created;
}

bool LockWhole(HANDLE file, OVERLAPPED* at) {
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, at) != 0;
}

}  // namespace

HANDLE OpenCrashLog(const wchar_t* path, uint32_t waitMs) {
  // The log is opened without sharing: another process's crash that has it open is waited for.
  // The lock is taken all the same, for any other writer that opened it with sharing.
  const DWORD start = GetTickCount();
  for (;;) {
    bool busy = false;
    UniqueHandle log(OpenCrashFile(path, GENERIC_WRITE, &busy));
    if (log.valid()) {
      OVERLAPPED at{};
      while (!LockWhole(log.get(), &at)) {
        // A file system without locks: the open without sharing holds other crashes off.
        if (GetLastError() != ERROR_LOCK_VIOLATION) break;
        if (GetTickCount() - start >= waitMs) return INVALID_HANDLE_VALUE;
        Sleep(kPollMs);
      }
      SetFilePointer(log.get(), 0, nullptr, FILE_END);
      return log.release();
    }
    if (!busy || GetTickCount() - start >= waitMs) return INVALID_HANDLE_VALUE;
    Sleep(kPollMs);
  }
}

void UnlockCrashLog(HANDLE log) {
  OVERLAPPED at{};
  UnlockFileEx(log, 0, MAXDWORD, MAXDWORD, &at);
}

HANDLE OpenCrashDump(const wchar_t* path) {
  bool busy = false;
  UniqueHandle dump(OpenCrashFile(path, GENERIC_READ | GENERIC_WRITE, &busy));
  if (dump.valid() && !SetEndOfFile(dump.get())) return INVALID_HANDLE_VALUE;
  return dump.release();
}

}  // namespace qvex::crash
