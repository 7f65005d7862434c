// POSIX body of console.h: the bytes as they are, in one write where the system allows it.
#include <unistd.h>

#include <cerrno>

#include "qvex/console.h"
#include "qvex/final_write.h"
#include "qvex/output_batch.h"
#include "qvex/retry_eintr_posix.h"

namespace qvex {

// Crash-safe: write(2) alone.
bool WriteStdoutBytes(const char* text, size_t length) {
  // A pipe may take a long message in parts, and a signal may interrupt the write; both are
  // continued. Any other failure is the caller's to report. A closed pipe raises SIGPIPE, which
  // ends the process as it ends other tools writing into a closed pipe.
  while (length > 0) {
    const ssize_t n = RetryOnEintr([&] { return write(STDOUT_FILENO, text, length); });
    if (n < 0) return false;
    if (n == 0) {
      // Nothing taken and no error given: trying again would spin.
      errno = EIO;
      return false;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteStdout(const char* text, size_t length) {
  return BatchWrite(text, length);
}

bool QueueStdout(const char* text, size_t length) {
  return BatchQueue(text, length);
}

bool FlushStdout() {
  return BatchFlush();
}

void FlushStdoutAfterCrash() {
  const char* bytes;
  const size_t count = BatchTake(&bytes);
  if (count > 0) FinalWrite(STDOUT_FILENO, bytes, count);
}

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

}  // namespace qvex
