// The bytes standard output holds back (console.h), in static memory: the crash path writes them
// without the heap. Used by the platform bodies of console.h only.
#pragma once

#include <cstddef>

namespace qvex {

// Appends `count` bytes; false, with nothing appended, when they do not fit.
bool BatchAppend(const char* bytes, size_t count);

// Empties the batch and returns its bytes in `*bytes`: valid until the next BatchAppend.
// Crash-safe; a crash that comes while the batch is written finds it empty, so no line leaves
// twice.
size_t BatchTake(const char** bytes);

// The platform's writer of bytes to standard output, all of them or false (console_posix.cpp,
// console_win.cpp). Crash-safe.
bool WriteStdoutBytes(const char* bytes, size_t count);

// The batch's steps, the same on every platform. BatchFlush writes the held-back bytes;
// BatchWrite writes them and then `bytes`, in that order, in one write when they fit together;
// BatchQueue holds `bytes` back, writing the batch first when they do not fit, and writes them
// directly only when they do not fit an empty batch either.
bool BatchFlush();
bool BatchWrite(const char* bytes, size_t count);
bool BatchQueue(const char* bytes, size_t count);

}  // namespace qvex
