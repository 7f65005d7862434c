// How many processors the process may run on.
#pragma once

#include <cstdint>

namespace qvex {

// The processors the calling process may be scheduled on: its affinity, which a container, a
// `taskset` or a job object may have cut below the machine's count. At least 1.
uint32_t ProcessorCount();

}  // namespace qvex
