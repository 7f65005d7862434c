// The step after the crash log and the dump are closed: the question whether to send a crash
// report, the upload and the opening of the crash folder. Filled by the upload's own code; until
// then it does nothing.
#pragma once

#include <cstdint>

namespace qvex::crash {

// Crash context, on the faulting thread, at most once per process (the prompt flag of
// ExceptionState). `code` is the exception code; `foreignModule` the listing's verdict.
void RunCrashPrompt(uint32_t code, bool foreignModule);

}  // namespace qvex::crash
