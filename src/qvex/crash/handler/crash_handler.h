// Registering the crash handler: installation's last step. Bodies: crash_handler_linux.cpp (the
// signal handler), crash_handler_win.cpp (the exception filter and its companions).
//
// Normal context: it runs at installation, on the main thread, before any other thread exists.
#pragma once

namespace qvex::crash {

struct ExceptionState;

// Registers the crash handler, which reads `state` for the rest of the process's life.
void RegisterCrashHandler(const ExceptionState& state);

}  // namespace qvex::crash
