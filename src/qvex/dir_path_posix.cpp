// POSIX body of dir_path_posix.h.
#include "qvex/dir_path_posix.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "qvex/retry_eintr_posix.h"
#include "qvex/unique_fd_posix.h"

namespace qvex {

int OpenDirAt(int base, const char* path, size_t length, int flags) {
  // Trailing slashes name the same directory; without them, no run after a cut is empty.
  while (length > 1 && path[length - 1] == '/') --length;
  UniqueFd reached;  // the directory reached so far, once it is not `base`
  size_t at = 0;
  std::string piece;
  for (;;) {
    // The rest in one call when it fits with its terminator, else the longest run of whole
    // components that does.
    size_t end = length;
    const bool last = length - at < PATH_MAX;
    if (!last) {
      end = at + PATH_MAX - 1;
      while (end > at && path[end] != '/') --end;
      if (end == at) {
        errno = ENAMETOOLONG;  // one name longer than any path: no file system has it
        return -1;
      }
    }
    piece.assign(path + at, end - at);
    const int mode = (last ? flags : kDirLookup) | O_DIRECTORY | O_CLOEXEC;
    const int dir = reached.valid() ? reached.get() : base;
    UniqueFd next(RetryOnEintr([&] { return openat(dir, piece.c_str(), mode); }));
    if (!next.valid()) return -1;
    if (last) return next.release();
    reached = std::move(next);
    // A run that follows must not begin with a slash: it would be taken as an absolute path.
    for (at = end; path[at] == '/';) ++at;
  }
}

}  // namespace qvex
