// The prompt step's order of things, the same on every platform.
#include "qvex/crash/prompt/prompt_step.h"

#include "qvex/text/format.h"

namespace qvex::crash {
int32_t FormatCrashMessage(NChar* buf, const NChar* format, const NChar* logPath,
                           const NChar* dumpPath) {
  return FormatBoundedN(buf, kMessageChars, format, logPath, dumpPath);
}

bool UploadOffered(const PromptFacts& facts, PromptActions& actions) {
  // A build without a server has nowhere to send to: asking would promise what cannot happen.
  if (!facts.reportHost) return false;
  return actions.IntegrityIntact() && !facts.onNetwork && !facts.underWine &&
         !facts.foreignModule && facts.code != kUnreportedCode;
}

void RunPromptStep(const PromptFacts& facts, PromptActions& actions) {
  NChar message[kMessageChars];
  FormatCrashMessage(message, facts.messageFormat, facts.logPath, facts.dumpPath);
  if (UploadOffered(facts, actions) && actions.AskYesNo(message) == kAnswerYes) {
    actions.Upload(facts.code);
  }
  actions.PrepareShell();
  const NChar* const names[] = {facts.logName, facts.dumpName};
  actions.OpenFolder(facts.folder, names, 2);
}

}  // namespace qvex::crash
