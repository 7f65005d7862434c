// Windows body of tick.h: the system's 64-bit millisecond tick count.
#include <windows.h>

#include "qvex/tick.h"

namespace qvex {

// GetTickCount64 exists from Windows 6.0 on; the start-up code supplies the fallback for older
// systems. Unlike GetTickCount it does not wrap after 49.7 days.
uint64_t TGetTick64() {
  return GetTickCount64();
}

}  // namespace qvex
