// The prompt step's facts, taken from the crash handler's record the same way on every platform.
#include "qvex/crash/prompt/crash_prompt.h"

#include "qvex/crash/exception_state.h"

namespace qvex::crash {

PromptFacts CrashPromptFacts(const ExceptionState& state, uint32_t code, bool foreignModule) {
  PromptFacts facts;
  facts.code = code;
  facts.foreignModule = foreignModule;
  facts.underWine = state.underWine;
  facts.onNetwork = state.onNetwork;
  facts.reportHost = state.reportHost != nullptr && state.reportHost[0] != 0;
  facts.messageFormat = state.messageFormat;
  facts.logPath = state.logPath;
  facts.dumpPath = state.dumpPath;
  facts.folder = state.folder;
  facts.logName = state.logName;
  facts.dumpName = state.dumpName;
  return facts;
}

}  // namespace qvex::crash
