// Where the crash files go: the crash folder joined with the fixed file names, bounded. Used at
// installation; crash-safe all the same (no allocation, no system call).
#pragma once

#include <cstdint>
#include <type_traits>

#include "qvex/native_text.h"
#include "qvex/text/path_join.h"

namespace qvex::crash {

inline constexpr NChar kCrashLogName[] = NT("sumrix_exception.log");
inline constexpr NChar kCrashDumpName[] = NT("sumrix_exception.dmp");

// Joins `folder`, one `separator` unless the folder ends with one, and `name` into `dst` of
// `capacity` characters. False, with dst empty, when the whole path does not fit or the folder
// is empty (a crash file never lands in whatever the current directory is).
template <class C>
bool JoinCrashPath(C* dst, int32_t capacity, std::type_identity_t<const C*> folder,
                   std::type_identity_t<const C*> name, std::type_identity_t<C> separator) {
  if (capacity <= 0) return false;
  dst[0] = 0;
  if (folder == nullptr || folder[0] == 0 || name == nullptr) return false;
  int64_t folderLength = 0, nameLength = 0;
  while (folder[folderLength] != 0) ++folderLength;
  while (name[nameLength] != 0) ++nameLength;
  const int64_t needed =
      folderLength + (folder[folderLength - 1] == separator ? 0 : 1) + nameLength + 1;
  if (needed > capacity) return false;
  JoinPath(dst, folder, name, separator);
  return true;
}

// The POSIX crash folder "<tmpdir>/sumrix-<uid>/" into `dst` of `capacity` bytes. `tmpdir` is
// $TMPDIR; when it is unset, empty or not absolute, /tmp serves. False, with dst empty, when the
// folder does not fit.
bool FormatPosixCrashFolder(char* dst, int32_t capacity, const char* tmpdir, uint32_t uid);

// Whether a Windows module path lies on a network location: it begins with two backslashes (a
// UNC path, or any other path so written), or it begins with a drive ("X:\") for whose root
// `isRemoteDrive` says so. Any other path does not.
bool IsNetworkModulePath(const wchar_t* path, bool (*isRemoteDrive)(const wchar_t* root));

}  // namespace qvex::crash
