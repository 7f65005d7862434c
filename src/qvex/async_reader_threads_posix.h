// The reader of pread threads behind CreateAsyncReader where io_uring is refused (and the copier
// threads of the io_uring reader), named so that tests can run it.
#pragma once

#include <memory>

#include "qvex/async_reader.h"

namespace qvex {

// The same slots served by a small pool of threads calling pread; where no thread can be started,
// by the thread that waits for each read.
std::unique_ptr<AsyncReader> CreatePreadThreadReader(uint32_t slots);

// The same with at most `threads` threads (none: every read is made by the thread that waits).
std::unique_ptr<AsyncReader> CreatePreadThreadPool(uint32_t slots, uint32_t threads);

// One read: pread of up to `request` bytes, an interrupted call made again. Returns the bytes
// read (fewer than asked at the end of the file, and wherever the system cuts a read short: the
// caller asks again for the rest); on an error, sets `*error` to errno and returns 0.
uint32_t PreadOnce(FileHandle file, void* buffer, uint32_t request, uint64_t offset, int* error);

// AsyncReader::ReadBeside with pread. Without `mayWait` the cache alone is asked (RWF_NOWAIT),
// and what it lacks is read ahead (POSIX_FADV_WILLNEED) for the read that comes back; where the
// system knows no such read, every read is a plain one.
BesideRead PreadBeside(FileHandle file, uint64_t offset, void* buffer, uint32_t request,
                       bool mayWait, uint32_t* transferred);

namespace testing {
// While `fail` is set, the pread thread readers made meanwhile cannot start a thread, as at the
// process's thread limit. Tests only: the program never calls it.
void FailReaderThreadStarts(bool fail);
}  // namespace testing

}  // namespace qvex
