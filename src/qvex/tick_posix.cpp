// POSIX body of tick.h: the monotonic clock in milliseconds.
#include <time.h>

#include "qvex/tick.h"

namespace qvex {

uint64_t TGetTick64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace qvex
