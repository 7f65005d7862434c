// POSIX body of ReserveStdStreams (process_start.h): descriptors 0, 1 and 2 never go to a file.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "qvex/process_start.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/unique_fd_posix.h"

namespace qvex {

void ReserveStdStreams() {
  // open() takes the lowest free number, so filling the streams in order puts each reserve on
  // its own number. Opened for reading only, a reserve makes writes fail (EBADF) as a closed
  // stream would, so output that cannot be seen is still reported. No close-on-exec: a program
  // this one starts must not reuse the numbers either. Without /dev/null (a bare chroot), the
  // root directory serves the same way.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    UniqueFd reserve(RetryOnEintr([] { return open("/dev/null", O_RDONLY | O_NOCTTY); }));
    if (!reserve.valid()) {
      reserve.reset(RetryOnEintr([] { return open("/", O_RDONLY | O_DIRECTORY); }));
    }
    if (reserve.get() == fd) {
      reserve.release();  // on its number already: the stream it stands for keeps it
    } else if (reserve.valid()) {
      dup2(reserve.get(), fd);
    }
  }
}

}  // namespace qvex
