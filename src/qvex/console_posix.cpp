// POSIX body of console.h: the bytes as they are, in one write where the system allows it.
#include <unistd.h>

#include <cerrno>

#include "qvex/console.h"

namespace qvex {

void WriteStdout(const char* text, size_t length) {
  // A pipe may take a long message in parts, and a signal may interrupt the write; both are
  // continued. Any other failure drops the message. A closed pipe raises SIGPIPE, which ends the
  // process as it ends other tools writing into a closed pipe.
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace qvex
