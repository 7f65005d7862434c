// A 64-bit millisecond count built from a 32-bit counter that wraps every 49.7 days.
#pragma once

#include <cstdint>

namespace qvex {

// Extends successive 32-bit readings to 64 bits: a reading smaller than the one before means
// the counter wrapped, so 2^32 joins the base. Correct as long as it is read at least once per
// wrap. Not thread-safe: the caller serialises Extend.
class TickExtender {
 public:
  uint64_t Extend(uint32_t reading) {
    if (reading < last_) base_ += uint64_t{1} << 32;
    last_ = reading;
    return base_ + reading;
  }

 private:
  uint32_t last_ = 0;
  uint64_t base_ = 0;
};

}  // namespace qvex
