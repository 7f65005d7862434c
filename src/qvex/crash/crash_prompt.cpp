// The prompt step: nothing yet but the flag that lets it run once.
#include "qvex/crash/crash_prompt.h"

#include "qvex/crash/exception_state.h"

namespace qvex::crash {

void RunCrashPrompt(uint32_t code, bool foreignModule) {
  (void)code;
  (void)foreignModule;
  if (GetExceptionState().promptShown.exchange(true)) return;
}

}  // namespace qvex::crash
