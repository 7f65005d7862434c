// The two POSIX readers behind CreateAsyncReader, named so that tests can run each of them.
#pragma once

#include <memory>

#include "qvex/async_reader.h"

namespace qvex {

// io_uring with one submission per slot; null when the kernel offers no io_uring (ENOSYS), or
// forbids it (EPERM under seccomp or sysctl).
std::unique_ptr<AsyncReader> CreateUringReader(uint32_t slots);

// The same slots served by a small pool of threads calling pread.
std::unique_ptr<AsyncReader> CreatePreadThreadReader(uint32_t slots);

}  // namespace qvex
