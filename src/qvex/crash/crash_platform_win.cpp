// Windows body of crash_platform.h. Stubs for now but the executable's view (the build report
// prints its fingerprint): each returns its failure value, so a crash handler installed on
// Windows prepares empty facts and registers nothing yet.
#include <windows.h>

#include "qvex/crash/crash_platform.h"
#include "qvex/process_start.h"

namespace qvex::crash {

// Maps the program's own executable read-only and hands out its bytes, size and local write time;
// the other functions here return fixed empty values or do nothing. A successful
// OpenExecutableView leaves the file and mapping handles in the view, where CloseExecutableView
// finds them to release.
LogTime LocalTimeNow() {
  return LogTime{};
}

void RegisterInvalidParameterHandler() {}

bool ExecutableOnNetwork() {
  return false;
}

NChar* NewCrashFolder() {
  return nullptr;
}

OsVersionNumbers ReadOsVersion() {
  return OsVersionNumbers{};
}

uint64_t ExecutableBase() {
  return 0;
}

void RegisterCrashHandler(const ExceptionState&) {}

bool OpenExecutableView(ExecutableView* view) {
  *view = ExecutableView{};
  // Full sharing keeps this open from failing against handles that already have write or delete
  // access.
  HANDLE file = CreateFileW(TGetExePathW(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Zero sizes cover the whole file; an empty file cannot be mapped and ends in the failure
  // branch.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* bytes = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (bytes == nullptr) {
    if (mapping != nullptr) CloseHandle(mapping);
    CloseHandle(file);
    return false;
  }
  view->bytes = static_cast<const uint8_t*>(bytes);
  view->size = GetFileSize(file, nullptr);
  FILETIME written{};
  SYSTEMTIME utc{}, local{};
  // A failed step leaves lastWrite at its default, and the open still succeeds.
  if (GetFileTime(file, nullptr, nullptr, &written) && FileTimeToSystemTime(&written, &utc) &&
      SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    view->lastWrite =
        LogTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
  }
  view->handle[0] = reinterpret_cast<intptr_t>(file);
  view->handle[1] = reinterpret_cast<intptr_t>(mapping);
  return true;
}

// Releases in reverse order of opening: view, mapping, then file.
void CloseExecutableView(ExecutableView* view) {
  if (view->bytes != nullptr) UnmapViewOfFile(view->bytes);
  if (view->handle[1] != -1) CloseHandle(reinterpret_cast<HANDLE>(view->handle[1]));
  if (view->handle[0] != -1) CloseHandle(reinterpret_cast<HANDLE>(view->handle[0]));
  *view = ExecutableView{};
}

}  // namespace qvex::crash
