// The crash gate.
#include "qvex/crash/crash_gate.h"

namespace qvex::crash {

// One compare-exchange from 0 to 1 picks the single winner; later callers get false, after polling
// for closed files unless the crash path owns them.
bool CrashGate::Enter(uint64_t thread) {
  int32_t idle = 0;
  if (nesting_.compare_exchange_strong(idle, 1)) {
    crashThread_.store(thread);
    workThread_.store(thread);
    return true;
  }
  if (thread == crashThread_.load() || thread == workThread_.load()) return false;
  for (uint32_t waited = 0; waited < waitLimitMs_ && !filesClosed_.load(); waited += kPollMs) {
    sleep_(kPollMs);
  }
  return false;
}

}  // namespace qvex::crash
