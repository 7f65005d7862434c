// The io_uring reader behind CreateAsyncReader on Linux, named so that tests can run it.
#pragma once

#include <memory>

#include "qvex/async_reader.h"

namespace qvex {

// io_uring with one submission per slot; null when the kernel offers no io_uring (ENOSYS), or
// forbids it (EPERM under seccomp or sysctl).
std::unique_ptr<AsyncReader> CreateUringReader(uint32_t slots);

namespace testing {
// Makes the next `count` waits of the io_uring readers for completions fail with `error`, after
// the queued reads were handed to the kernel. Tests only: the program never calls it.
void FailUringReaps(int error, uint32_t count);
}  // namespace testing

}  // namespace qvex
