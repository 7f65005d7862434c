// The crash probes' null write, three calls deep, so that a backtrace has callers to name:
// OuterCaller calls CallerOfFault, which calls WriteThroughNull, which writes through `target`.
#pragma once

namespace crash_probe {

void OuterCaller(volatile int* target);
void WriteThroughNull(volatile int* target);

}  // namespace crash_probe
