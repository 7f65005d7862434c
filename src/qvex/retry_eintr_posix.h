// The one place where a POSIX call interrupted by a signal is made again, and the write-all
// loops built on it.
//
// A call that fails with EINTR did nothing; the caller would only repeat it. Every POSIX body
// wraps its blocking calls here instead of writing that loop itself.
#pragma once

#include <unistd.h>

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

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

// Crash-safe: writes all `size` bytes at `offset`, continuing after a signal or a short write;
// `*written` (when given) counts the bytes that got out, also when it fails. False when the
// descriptor fails (errno says why) or takes nothing (a zero-byte write). `call` makes each write
// the way pwrite does: a caller may pass one that cuts a write into pieces, or one that makes the
// system call itself where a sanitizer's wrapper must not check the memory it writes out.
template <class Call = ssize_t (*)(int, const void*, size_t, off_t)>
bool PwriteFully(int fd, const void* data, size_t size, uint64_t offset, size_t* written = nullptr,
                 Call call = ::pwrite) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  bool ok = true;
  while (done < size) {
    const ssize_t n = RetryOnEintr(
        [&] { return call(fd, p + done, size - done, static_cast<off_t>(offset + done)); });
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return ok;
}

}  // namespace qvex
