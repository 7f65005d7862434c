// The crash handler's record and its process-wide hooks. Installation fills the record
// (handler/crash_install.cpp); the accessors and the hooks are crash-safe.
#include "qvex/crash/exception_state.h"

namespace qvex::crash {
namespace {

ExceptionState exceptionState;
std::atomic<void (*)()> crashWorkHook{nullptr};
std::atomic<void (*)()> crashFlushHook{nullptr};
std::atomic<uint32_t> crashLogWaitMs{kCrashLogWaitMs};

}  // namespace

const ExceptionState& GetExceptionState() {
  return exceptionState;
}

ExceptionState& MutableExceptionState() {
  return exceptionState;
}

void SetCrashFlushHook(void (*hook)()) {
  crashFlushHook.store(hook, std::memory_order_release);
}

void RunCrashFlushHook() {
  if (auto* hook = crashFlushHook.load(std::memory_order_acquire)) hook();
}

void testing::SetCrashWorkHook(void (*hook)()) {
  crashWorkHook.store(hook, std::memory_order_release);
}

uint32_t CrashLogWaitMs() {
  return crashLogWaitMs.load(std::memory_order_relaxed);
}

void testing::SetCrashLogWait(uint32_t ms) {
  crashLogWaitMs.store(ms, std::memory_order_relaxed);
}

void RunCrashWorkHook() {
  if (auto* hook = crashWorkHook.load(std::memory_order_acquire)) hook();
}

}  // namespace qvex::crash
