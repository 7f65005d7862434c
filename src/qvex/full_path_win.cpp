// Windows body of full_path.h: GetFullPathNameW, the "\\?\" prefix, GetFileAttributesW.
#include <windows.h>

#include "qvex/full_path.h"
#include "qvex/long_path.h"

namespace qvex {

uint32_t FullPathName(const wchar_t* path, wchar_t* buffer, uint32_t capacity, int32_t* filePart) {
  wchar_t* file = nullptr;
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetFullPathNameW(path, capacity, buffer, &file);
  if (n == 0) {
    // An empty name fails without an error number (seen under Wine); a name that yields no path
    // is an invalid name, and the message must not read as error 0.
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  if (n >= capacity) {
    // Too small a buffer is answered with the size it would need, terminator included, and
    // nothing written; for the caller that is a failure like any other.
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // The file part is null when the path ends in a separator (a directory named with its
  // trailing backslash, or a root).
  *filePart = file ? static_cast<int32_t>(file - buffer) : -1;
  return n;
}

int32_t PrefixLongPath(wchar_t* path) {
  return AddLongPathPrefix(path);
}

PathKind QueryPathKind(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kOther;
}

}  // namespace qvex
