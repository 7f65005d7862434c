// The one place where a POSIX call interrupted by a signal is made again, and the write-all
// loop built on it.
//
// A call that fails with EINTR did nothing; the caller would only repeat it. Every POSIX body
// wraps its blocking calls here instead of writing that loop itself.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qvex {

// Calls `call` until it returns anything but -1 with errno EINTR, and returns that result. The
// call must report failure the system-call way (-1 and errno); liburing's -errno results are
// turned into that form by the caller first.
template <class Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Crash-safe: writes all `size` bytes, continuing after a signal or a short write. False when
// the descriptor fails or takes nothing (a zero-byte write, which trying again would repeat).
inline bool WriteFully(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = RetryOnEintr([&] { return write(fd, p, size); });
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace qvex
