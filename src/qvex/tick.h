// The process's 64-bit millisecond counter.
#pragma once

#include <cstdint>

namespace qvex {

// Milliseconds on a clock that never goes back; only differences mean anything.
uint64_t TGetTick64();

}  // namespace qvex
