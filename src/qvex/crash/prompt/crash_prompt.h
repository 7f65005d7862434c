// The step after the crash log and the dump are closed: the question whether to send a crash
// report, the upload and the opening of the crash folder (prompt_step.h holds its order).
//
// Windows runs the step on the faulting thread. POSIX cannot do that work in a signal handler:
// the handler starts the program again as its report child (execve of the same executable, with
// kCrashReportChildArg, the exception code and the verdict as its only arguments, and the crash
// files it wrote as open descriptors: report_handoff_posix.h), waits for it, and the child runs
// the step on those files.
#pragma once

#include <cstdint>

#include "qvex/crash/prompt/prompt_step.h"
#include "qvex/native_text.h"

namespace qvex::crash {

struct ExceptionState;

// The first argument of the report child. Only the crash handler can start the child with it
// (report_handoff_posix.h); anywhere else it is an unknown option.
inline constexpr char kCrashReportChildArg[] = "--sumrix-crash-report-child";

// The crash files the crash path wrote, as it holds them open: POSIX descriptors, -1 for a file
// that was not written. Windows reads the files by their paths and passes none.
struct WrittenCrashFiles {
  int log = -1;
  int dump = -1;
};

// Crash context, on the faulting thread, at most once per process (the prompt flag of
// ExceptionState). `code` is the exception code; `foreignModule` the listing's verdict; `files`
// what the report may send and show (POSIX: with neither, no report child is started).
void RunCrashPrompt(uint32_t code, bool foreignModule, WrittenCrashFiles files = {});

// The prompt step's facts: the crash's `code` and `foreignModule` verdict, and the rest from the
// crash handler's record. Crash-safe.
PromptFacts CrashPromptFacts(const ExceptionState& state, uint32_t code, bool foreignModule);

}  // namespace qvex::crash
