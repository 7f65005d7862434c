// The null write of the crash probes. Built unoptimised, and each function kept out of line and
// its call kept from becoming a jump, so that every one of them has a frame of its own.
#include "null_write.h"

namespace crash_probe {

__attribute__((noinline)) void WriteThroughNull(volatile int* target) {
  *target = 42;
}

__attribute__((noinline)) void CallerOfFault(volatile int* target) {
  WriteThroughNull(target);
  asm volatile("");
}

__attribute__((noinline)) void OuterCaller(volatile int* target) {
  CallerOfFault(target);
  asm volatile("");
}

}  // namespace crash_probe
