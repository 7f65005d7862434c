// The POSIX crash folder's name.
#include "qvex/crash/crash_paths.h"

#include "qvex/crash/safe_format.h"

namespace qvex::crash {

bool FormatPosixCrashFolder(char* dst, int32_t capacity, const char* tmpdir, uint32_t uid) {
  if (capacity <= 0) return false;
  dst[0] = 0;
  // A relative TMPDIR would put the crash files wherever the program happened to be started.
  if (tmpdir == nullptr || tmpdir[0] != '/') tmpdir = "/tmp";
  int64_t length = 0;
  while (tmpdir[length] != 0) ++length;
  while (length > 0 && tmpdir[length - 1] == '/') --length;  // the root leaves "", not "/"
  char tail[32];
  const int32_t tailLength = SafeFormat(tail, sizeof tail, "/sumrix-%u/", uid);
  if (length + tailLength + 1 > capacity) return false;
  SafeText text(dst, capacity);
  text.Append(tmpdir, static_cast<int32_t>(length));
  text.Append(tail, tailLength);
  return true;
}

bool IsNetworkModulePath(const wchar_t* path, bool (*isRemoteDrive)(const wchar_t* root)) {
  if (path == nullptr || path[0] == 0) return false;
  if (path[0] == L'\\' && path[1] == L'\\') return true;
  if (path[1] != L':' || path[2] != L'\\') return false;
  const wchar_t root[] = {path[0], L':', L'\\', 0};
  return isRemoteDrive(root);
}

}  // namespace qvex::crash
