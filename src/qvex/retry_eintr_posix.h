// The one place where a POSIX call interrupted by a signal is made again.
//
// A call that fails with EINTR did nothing; the caller would only repeat it. Every POSIX body
// wraps its blocking calls here instead of writing that loop itself.
#pragma once

#include <cerrno>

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

}  // namespace qvex
