// The step after the crash log and the dump are closed: the question whether to send a crash
// report, the upload and the opening of the crash folder (prompt_step.h holds its order).
//
// Windows runs the step on the faulting thread. POSIX cannot do that work in a signal handler:
// the handler starts the program again as its report child (execve of the same executable, with
// kCrashReportChildArg, the exception code and the verdict as its only arguments), waits for it,
// and the child runs the step.
#pragma once

#include <cstdint>

#include "qvex/crash/prompt_step.h"
#include "qvex/native_text.h"

namespace qvex::crash {

struct ExceptionState;

// The first argument of the report child: nothing a user types by accident.
inline constexpr char kCrashReportChildArg[] = "--sumrix-crash-report-child";

// Crash context, on the faulting thread, at most once per process (the prompt flag of
// ExceptionState). `code` is the exception code; `foreignModule` the listing's verdict.
void RunCrashPrompt(uint32_t code, bool foreignModule);

// The prompt step's facts: the crash's `code` and `foreignModule` verdict, and the rest from the
// crash handler's record. Crash-safe.
PromptFacts CrashPromptFacts(const ExceptionState& state, uint32_t code, bool foreignModule);

// True when `argv` is the crash path's start of the report child: kCrashReportChildArg, eight
// hexadecimal digits of the code and "0" or "1" for the verdict, nothing more. Always false on
// Windows.
bool IsCrashReportChild(int argc, const char* const* argv);

// Normal context, as the whole work of the report child: loads the crash handler's record for
// `title` without registering any handler (a fault here ends the child, and nothing else), then
// runs the prompt step for the code and verdict of `argv`. Returns the child's exit code.
int RunCrashReportChild(const NChar* title, int argc, const char* const* argv);

}  // namespace qvex::crash
