// The entry's start-up sequence, run before the command line is looked at.
#pragma once

namespace sumrix::app {

// In this order: library loading hardened, the one-time process initialisation, the crash
// handler installed, the standard streams in the platform's text mode. Runs once; later calls
// return at once, so a platform entry that must harden before it splits the command line can call
// it first. `reportHost` is the crash-report server; null takes the build's setting (test
// programs name their own).
void RunStartup(const char* reportHost = nullptr);

// The report child that the POSIX crash path starts (qvex/crash/prompt/crash_report_child.h): the
// start-up steps it needs, the crash handler's record without the handler, then the prompt step
// for the crash `argv` names. Returns the child's exit code. `reportHost` as for RunStartup.
int RunCrashReportChild(int argc, const char* const* argv, const char* reportHost = nullptr);

}  // namespace sumrix::app
