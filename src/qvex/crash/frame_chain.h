// Return addresses read from a frame-pointer chain: the way 32-bit x86 code is walked when the
// crash handler must list a thread other than its own (RtlCaptureStackBackTrace, which only
// walks the calling thread, follows the same chain there). Crash-safe: memory is read only
// through a MemoryReader.
#pragma once

#include <cstdint>

#include "qvex/crash/log_layout.h"
#include "qvex/crash/memory_reader.h"

namespace qvex::crash {

// Writes `ip` and then, for each frame from `framePointer` up, the return address one word above
// the frame pointer, into `frames` of `capacity`; returns how many. The walk stops at an
// unreadable or unaligned frame, a return address of 0, or a caller's frame pointer that does not
// lie above the current one (a chain must climb the stack, so a loop ends too).
int32_t WalkFramePointerChain(uint64_t ip, uint64_t framePointer, const MemoryReader& memory,
                              LogLayout layout, uint64_t* frames, int32_t capacity);

}  // namespace qvex::crash
