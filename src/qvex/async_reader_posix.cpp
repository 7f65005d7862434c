// POSIX body of async_reader.h: which of the two readers serves the run.
#include "qvex/async_reader_threads_posix.h"
#include "qvex/async_reader_uring_linux.h"

namespace qvex {

std::unique_ptr<AsyncReader> CreateAsyncReader(uint32_t slots) {
  // io_uring where the kernel offers and allows it; otherwise the same slots on pread threads.
  if (auto reader = CreateUringReader(slots)) return reader;
  return CreatePreadThreadReader(slots);
}

}  // namespace qvex
