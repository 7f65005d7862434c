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

}  // namespace qvex
