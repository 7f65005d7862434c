// POSIX body of input_stream.h (but ReopenStdinAsFile): read(2) on descriptors.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "qvex/input_stream.h"
#include "qvex/retry_eintr_posix.h"

namespace qvex {

FileHandle StdinHandle() {
  return STDIN_FILENO;
}

FileHandle OpenSequential(const char* path) {
  return RetryOnEintr([&] { return open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY); });
}

int64_t ReadSequential(FileHandle input, void* buffer, uint32_t count) {
  for (;;) {
    const ssize_t n = RetryOnEintr([&] { return read(input, buffer, count); });
    if (n >= 0) return n;
    // Whoever started the program may have left its input non-blocking; nothing there yet is
    // no end.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    pollfd wait{input, POLLIN, 0};
    if (RetryOnEintr([&] { return poll(&wait, 1, -1); }) < 0) return -1;
  }
}

}  // namespace qvex
