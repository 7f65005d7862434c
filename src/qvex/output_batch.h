// The bytes standard output holds back (console.h), in static memory: the crash path and the stop
// path (a termination by the user) write them without the heap. Used by the platform bodies of
// console.h, and by tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvex {

// Appends `count` bytes; false, with nothing appended, when they do not fit.
bool BatchAppend(const char* bytes, size_t count);

// Empties the batch and returns its bytes in `*bytes`: valid until the next BatchAppend.
// Crash-safe; a crash that comes while the batch is written finds it empty, so no line leaves
// twice.
size_t BatchTake(const char** bytes);

// Signal-safe, for a signal handler that interrupted the thread that appends: completes an
// append the signal cut short, so that its bytes are held back whole.
void BatchCompleteAppend();

// The batch's steps, the same on every platform. BatchFlush writes the held-back bytes;
// BatchWrite writes them and then `bytes`, in that order, in one write when they fit together;
// BatchQueue holds `bytes` back, writing the batch first when they do not fit, and writes them
// directly only when they do not fit an empty batch either. Nothing is held back longer than a
// second: BatchQueue writes the batch once its oldest bytes have waited that long, and
// BatchFlushIfDue does the same for a caller that is about to wait.
bool BatchFlush();
bool BatchWrite(const char* bytes, size_t count);
bool BatchQueue(const char* bytes, size_t count);
bool BatchFlushIfDue();

namespace testing {
// Holds lines back for up to `ms` milliseconds instead of a second, so that a test can tell what
// leaves only at the end of a run. Tests only: the program never calls it.
void SetHoldBackMs(uint64_t ms);
}  // namespace testing

}  // namespace qvex
