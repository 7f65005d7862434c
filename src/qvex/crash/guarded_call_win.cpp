// GuardedCall over RtlCaptureContext and the unhandled-exception filter.
#include "qvex/crash/guarded_call_win.h"

#include <atomic>

namespace qvex::crash {
namespace {

struct Guard {
  // Where the guarded call's thread resumes after an exception: the state RtlCaptureContext
  // saw, as if it had just returned. CONTEXT must be 16-byte aligned on x86-64.
  alignas(16) CONTEXT resume;
  std::atomic<DWORD> thread{0};  // the thread inside GuardedCall; 0 when there is none
  volatile LONG failed = 0;      // set by ResumeGuardedCall before the thread comes back
};

Guard guard;

// The step runs in a frame of its own, below the one whose state the guard saved, so that
// resuming drops every frame the step had.
__attribute__((noinline)) bool RunStep(bool (*work)(void*), void* arg) {
  return work(arg);
}

}  // namespace

// Not inlined: its frame is the one the saved state belongs to, and it must outlive the step.
// After a resume the code below RtlCaptureContext runs a second time with the registers it had
// at the capture; it reads nothing that changed in between but the volatile `failed`.
__attribute__((noinline)) bool GuardedCall(bool (*work)(void*), void* arg) {
  DWORD idle = 0;
  if (!guard.thread.compare_exchange_strong(idle, GetCurrentThreadId())) return false;
  guard.failed = 0;
  RtlCaptureContext(&guard.resume);
  if (guard.failed != 0) return false;  // ResumeGuardedCall has cleared the thread
  const bool ok = RunStep(work, arg);
  guard.thread.store(0);
  return ok;
}

bool ResumeGuardedCall(EXCEPTION_POINTERS* exception) {
  if (exception == nullptr || exception->ContextRecord == nullptr ||
      guard.thread.load() != GetCurrentThreadId()) {
    return false;
  }
  guard.failed = 1;
  guard.thread.store(0);
  *exception->ContextRecord = guard.resume;
  return true;
}

}  // namespace qvex::crash
