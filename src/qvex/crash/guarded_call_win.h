// A step of the crash path run so that an exception inside it only makes it fail: the dump's
// compression, whose reads of a mapped file can raise an in-page error, and the unwinding of a
// stack that may be corrupt. Without the guard such an exception would come back to the
// unhandled-exception filter as a second crash and end the process with the entry cut short.
//
// gcc has no __try/__except. Instead an exception inside the step that no handler of its own
// takes reaches the crash handler's filter again, on the same thread; the filter hands it to
// ResumeGuardedCall, which turns the thread back to where GuardedCall began, as a longjmp would,
// and GuardedCall returns false. Handlers inside the step (IsBadReadPtr's, the system's own) keep
// their exceptions: only what would otherwise be a crash is caught.
//
// Crash context (see safe_format.h): no allocation, no lock. Windows only.
#pragma once

#include <windows.h>

namespace qvex::crash {

// Runs work(arg) and returns its result, or false when an exception that nothing inside took
// ended it (whatever it held stays held: the process is ending). One guarded call at a time in
// the process: a call nested in another, or made while another runs, returns false without
// running `work`.
bool GuardedCall(bool (*work)(void* arg), void* arg);

// For the unhandled-exception filter: when the thread of `exception` is inside GuardedCall,
// rewrites its context so that it resumes at the end of that call with a failure and returns
// true (the filter then returns EXCEPTION_CONTINUE_EXECUTION). False otherwise.
bool ResumeGuardedCall(EXCEPTION_POINTERS* exception);

}  // namespace qvex::crash
