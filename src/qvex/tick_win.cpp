// Windows body of tick.h: the system's 64-bit millisecond tick count, or on systems older than
// Windows 6.0, which lack GetTickCount64, the 32-bit count extended across its wraps.
#include <windows.h>

#include "qvex/kernel_entry_win.h"
#include "qvex/tick.h"
#include "qvex/tick_extend.h"

namespace qvex {
namespace {

// Guards the fallback's last reading and base; created before main, deleted at exit.
struct ProcessLock {
  ProcessLock() { InitializeCriticalSection(&section); }
  ~ProcessLock() { DeleteCriticalSection(&section); }
  CRITICAL_SECTION section;
};
ProcessLock processLock;
TickExtender tickFallback;

// GetTickCount wraps after 49.7 days; a run that reads the tick at least once per wrap (the
// total line reads it at the start and the end) sees every wrap.
ULONGLONG WINAPI FallbackTick64() {
  EnterCriticalSection(&processLock.section);
  const uint64_t ticks = tickFallback.Extend(GetTickCount());
  LeaveCriticalSection(&processLock.section);
  return ticks;
}

}  // namespace

uint64_t TGetTick64() {
  using Fn = ULONGLONG(WINAPI*)();
  static const Fn tick = [] {
    const Fn system = KernelEntry<Fn>("GetTickCount64");
    return system != nullptr ? system : FallbackTick64;
  }();
  return tick();
}

}  // namespace qvex
