// POSIX body of full_path.h: lexical absolute paths, no long-path prefix, stat for the kind.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "qvex/dir_path_posix.h"
#include "qvex/full_path.h"
#include "qvex/full_path_fold.h"
#include "qvex/sys_error.h"
#include "qvex/unique_fd_posix.h"

namespace qvex {

namespace {

bool CurrentDirectory(std::string* cwd) {
  std::string buf(4096, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      cwd->assign(buf.c_str());
      return true;
    }
    if (errno != ERANGE) return false;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

uint32_t FullPathName(const char* path, char* buffer, uint32_t capacity, int32_t* filePart) {
  if (!path[0]) {
    SetLastSysError(ENOENT);  // an empty operand names nothing
    return 0;
  }
  std::string cwd;
  if (path[0] != '/' && !CurrentDirectory(&cwd)) return 0;
  const std::string full = FoldPosixPath(cwd, path);
  if (full.size() + 1 > capacity) {
    SetLastSysError(ENAMETOOLONG);
    return 0;
  }
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  const size_t slash = full.rfind('/');
  *filePart = slash + 1 < full.size() ? static_cast<int32_t>(slash + 1) : -1;
  return static_cast<uint32_t>(full.size());
}

int32_t PrefixLongPath(char*) {
  return 0;
}  // POSIX paths have no length prefix

PathKind QueryPathKind(const char* path) {
  struct stat st;
  const size_t length = std::strlen(path);
  if (length < PATH_MAX) {
    if (stat(path, &st) != 0) return PathKind::kMissing;
  } else {
    // Longer than the system takes at once: the directory part through descriptors.
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
      SetLastSysError(ENAMETOOLONG);  // one name longer than any file system takes
      return PathKind::kMissing;
    }
    const UniqueFd dir(OpenDirAt(AT_FDCWD, path, static_cast<size_t>(slash - path), kDirLookup));
    if (!dir.valid()) return PathKind::kMissing;
    if (fstatat(dir.get(), slash[1] ? slash + 1 : ".", &st, 0) != 0) return PathKind::kMissing;
  }
  return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

}  // namespace qvex
