// The report child: the program started again by the POSIX crash path to run the prompt step for
// the crash files it was handed (crash_prompt.h tells why). Windows runs the step on the faulting
// thread and starts no child: crash_report_child_win.cpp says so.
#pragma once

#include "qvex/native_text.h"

namespace qvex::crash {

// Normal context, first thing in the entry: true when the crash handler started this process as
// its report child (TakeReportHandoff of report_handoff_posix.h), which then holds the handed
// crash files. False for any other start, however its arguments read. Always false on Windows.
bool IsCrashReportChild(int argc, const char* const* argv);

// Normal context, as the whole work of the report child, after IsCrashReportChild said so: loads
// the crash handler's record for `title` without registering any handler (a fault here ends the
// child, and nothing else), then runs the prompt step for the handed crash. Returns the child's
// exit code.
int RunCrashReportChild(const NChar* title, int argc, const char* const* argv);

}  // namespace qvex::crash
