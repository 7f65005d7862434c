// The Windows crash handler: the unhandled-exception filter, the vectored handler that takes a
// stack overflow, the invalid-parameter handler, and their registration (RegisterCrashHandler of
// crash_platform.h).
//
// Crash-context rules (see safe_format.h), with the Windows allowances: the crash path calls the
// system (files, module queries, dbghelp) but allocates nothing of its own on the heap, and every
// text and path comes ready from ExceptionState.
//
// The first faulting thread writes the crash files; CrashGate (crash_gate.h) decides what a
// later fault does: wait for the files (at most a minute), or end the process at once. A fault
// inside the crash path itself ends the process at once, unless it comes from a guarded step
// (guarded_call_win.h), which then only fails.
//
// A stack overflow leaves its thread too little stack for the system's own search for a handler,
// let alone for the log and MiniDumpWriteDump. A vectored handler takes it at first chance
// (nothing in this program handles a stack overflow) and does the whole crash path on a thread of
// its own, with the faulting thread's id and context, then ends the process with the exception
// code as the system would.
#include "qvex/crash/crash_handler_win.h"

#include "qvex/crash/crash_context_win.h"
#include "qvex/crash/crash_dump_win.h"
#include "qvex/crash/crash_entry.h"
#include "qvex/crash/crash_gate.h"
#include "qvex/crash/crash_platform.h"
#include "qvex/crash/crash_prompt.h"
#include "qvex/crash/guarded_call_win.h"
#include "qvex/library_loader.h"
#include "qvex/process_start.h"

namespace qvex::crash {
namespace {

// How long a second faulting thread waits for the first one's files.
constexpr uint32_t kFilesClosedWaitMs = 60000;
// The stack of the thread that handles a stack overflow: room for the sections and dbghelp.
constexpr SIZE_T kOverflowWorkStack = 1024 * 1024;

void SleepMs(uint32_t ms) {
  Sleep(ms);
}

const ExceptionState* crashState = nullptr;
// Made by RegisterCrashHandler, over the state's nesting counter; lives as long as the process.
CrashGate* gate = nullptr;

uint64_t Address(const void* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

class FileLogSink final : public LogSink {
 public:
  explicit FileLogSink(HANDLE file) : file_(file) {}
  void Write(const char* text, int32_t length) override {
    while (file_ != INVALID_HANDLE_VALUE && length > 0) {
      DWORD written = 0;
      if (!WriteFile(file_, text, static_cast<DWORD>(length), &written, nullptr) || written == 0) {
        return;
      }
      text += written;
      length -= static_cast<int32_t>(written);
    }
  }

 private:
  HANDLE file_;
};

// The log, opened for appending: created when missing, never truncated.
HANDLE OpenLog(const wchar_t* path) {
  if (path == nullptr || path[0] == 0) return INVALID_HANDLE_VALUE;
  const HANDLE log = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (log != INVALID_HANDLE_VALUE) SetFilePointer(log, 0, nullptr, FILE_END);
  return log;
}

bool EnterCrashPath() {
  return gate != nullptr && gate->Enter(GetCurrentThreadId());
}

// The faulting thread's return addresses, taken when the listing is due: captured by that thread
// itself, or unwound from its context by the thread that works for it.
class FaultingThreadFrames final : public FrameSource {
 public:
  FaultingThreadFrames(const CONTEXT* unwindFrom, const MemoryReader& memory)
      : unwindFrom_(unwindFrom), memory_(memory) {}
  int32_t Capture(uint64_t* frames, int32_t capacity) override {
    return unwindFrom_ == nullptr ? CaptureOwnFrames(frames, capacity)
                                  : WalkContextFrames(*unwindFrom_, memory_, frames, capacity);
  }

 private:
  const CONTEXT* unwindFrom_;
  const MemoryReader& memory_;
};

bool ReadFactsGuarded(void*) {
  ReadExecutableFacts();
  return true;
}

// The crash path proper: the entry, the dump, closing both files, then the prompt step.
// `onFaultingThread` says whether the calling thread is the one that faulted, whose return
// addresses it can capture itself.
void HandleCrash(EXCEPTION_POINTERS* exception, DWORD faultingThread, bool onFaultingThread) {
  const ExceptionState& state = *crashState;
  // Installation left these to their first need; the view of the file is guarded, as a read of
  // a mapped file can raise an in-page error.
  GuardedCall(ReadFactsGuarded, nullptr);
  const HANDLE log = OpenLog(state.logPath);
  FileLogSink sink(log);

  CrashFacts facts;
  facts.crashTime = LocalTimeNow();
  facts.pathSeparator = '\\';
  LogRegisters registers;
  ProbedMemoryReader memory;
  LoadedModuleResolver modules;
  const bool described = exception != nullptr && exception->ExceptionRecord != nullptr &&
                         exception->ContextRecord != nullptr;
  FaultingThreadFrames frames(onFaultingThread || !described ? nullptr : exception->ContextRecord,
                              memory);
  if (described) {
    LogRegistersFromContext(*exception->ContextRecord, &registers);
    facts.registers = &registers;
    facts.code = exception->ExceptionRecord->ExceptionCode;
    facts.address = Address(exception->ExceptionRecord->ExceptionAddress);
    facts.memory = &memory;
    facts.frameSource = &frames;
    facts.modules = &modules;
  }
  WinCrashDumpStep dump(state, exception, faultingThread);
  char text[kCrashTextBytes];
  SafeText scratch(text, sizeof text);
  const ModuleAttribution verdict = WriteCrashEntry(state, facts, dump, scratch, sink);
  if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
  gate->CloseFiles();

  if (described) RunCrashPrompt(facts.code, verdict.foreignModule);
}

struct OverflowWork {
  EXCEPTION_POINTERS* exception;
  DWORD faultingThread;
};

DWORD WINAPI OverflowWorkThread(void* arg) {
  gate->AddWorkThread(GetCurrentThreadId());
  const auto* work = static_cast<const OverflowWork*>(arg);
  HandleCrash(work->exception, work->faultingThread, false);
  return 0;
}

LONG CALLBACK StackOverflowHandler(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode != static_cast<DWORD>(EXCEPTION_STACK_OVERFLOW)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (ResumeGuardedCall(exception)) return EXCEPTION_CONTINUE_EXECUTION;
  if (EnterCrashPath()) {
    static OverflowWork work;
    work = {exception, GetCurrentThreadId()};
    const HANDLE thread = CreateThread(nullptr, kOverflowWorkStack, OverflowWorkThread, &work,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread != nullptr) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    } else {
      // No thread to be had: the little stack left may do, and a fault ends the process anyway.
      HandleCrash(exception, GetCurrentThreadId(), true);
    }
  }
  TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* exception) {
  if (ResumeGuardedCall(exception)) return EXCEPTION_CONTINUE_EXECUTION;
  if (EnterCrashPath()) HandleCrash(exception, GetCurrentThreadId(), true);
  return EXCEPTION_EXECUTE_HANDLER;
}

void __cdecl InvalidParameterHandler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                                     uintptr_t) {
  RaiseException(static_cast<DWORD>(EXCEPTION_BREAKPOINT), EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void RegisterCrashHandler(const ExceptionState& state) {
  crashState = &state;
  gate = new CrashGate(state.nesting, SleepMs, kFilesClosedWaitMs);
  PrepareCrashQueries();
  // Looked up now, so that the first crash finds them ready: the dump's library is loaded from
  // the system directory, and the executable's facts are read from its path.
  TGetSystemDirW();
  TGetExePathW();
  SetUnhandledExceptionFilter(TopLevelExceptionFilter);
  AddVectoredExceptionHandler(1, StackOverflowHandler);
}

}  // namespace qvex::crash
