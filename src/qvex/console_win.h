// The console side of standard output on Windows: where the output goes, and the console of a
// program that was started from the desktop shell.
#pragma once

namespace qvex {

// True when standard output is a disk file, or, unless `diskOnly`, a pipe. Asks about the cached
// output handle, or the current standard output when none is cached yet (without caching it).
bool IsOutputRedirected(bool diskOnly);

// True when the program was started from a command line or its output is redirected; false when
// it was started from the desktop shell and the console is its own.
bool StartedFromConsole();

// Makes sure a console is attached (the parent's, else a new one) and caches the output
// handles; false when no console can be had. Does nothing once a handle is cached.
bool SetupConsole();

// The console handle the debug trace log writes to after a desktop start, or
// INVALID_HANDLE_VALUE while there is none.
void* TraceConsole();

// The output lock for the lifetime of the object, once StopFlushes ran: whatever writes to the
// console while the program works holds it, so that the console control handler, which takes it
// and keeps it while the process ends, never writes between the pieces of a line.
class OutputGuard {
 public:
  OutputGuard();
  ~OutputGuard();
  OutputGuard(const OutputGuard&) = delete;
  OutputGuard& operator=(const OutputGuard&) = delete;
};

namespace testing {
// Runs the console control handler of StopFlushes for `event` (CTRL_BREAK_EVENT,
// CTRL_CLOSE_EVENT, ...) on a thread of its own, as the system does, and then ends the process
// as the system's own handling ends it (STATUS_CONTROL_C_EXIT): for the events no test can send
// under Wine. Tests only: the program never calls it.
void RaiseConsoleStop(unsigned long event);
}  // namespace testing

}  // namespace qvex
