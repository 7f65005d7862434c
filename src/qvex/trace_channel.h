// The platform side of the trace log: clock, thread id and destination.
#pragma once

#include <cstdint>

namespace qvex::trace {

// A 32-bit millisecond reading that may wrap; only differences are used.
uint32_t Tick32();

// The calling thread's id as the system shows it.
uint32_t ThreadId();

// Sends one terminated line of `length` bytes to the trace destinations.
void Send(const char* line, int32_t length);

}  // namespace qvex::trace
