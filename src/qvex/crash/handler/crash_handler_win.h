// The Windows crash handler's entry points, which installation registers (RegisterCrashHandler
// of crash_handler.h and RegisterInvalidParameterHandler of crash_platform.h). Windows only.
#pragma once

#include <windows.h>

#include <cstdint>

namespace qvex::crash {

// The process-wide unhandled-exception filter. Crash context, on the faulting thread. Appends the
// crash log entry and writes the dump, then runs the prompt step; returns
// EXCEPTION_EXECUTE_HANDLER, so that the system ends the process with the exception code. Only an
// exception inside a guarded step of its own is continued (guarded_call_win.h).
LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* exception);

// The runtime library's invalid-parameter callback: raises a non-continuable breakpoint
// exception (0x80000003), which reaches TopLevelExceptionFilter. Never returns.
void __cdecl InvalidParameterHandler(const wchar_t* expression, const wchar_t* function,
                                     const wchar_t* file, unsigned int line, uintptr_t reserved);

}  // namespace qvex::crash
