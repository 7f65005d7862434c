// The Windows crash handler: the unhandled-exception filter, the vectored handler that takes a
// stack overflow, the invalid-parameter handler, and their registration (RegisterCrashHandler of
// crash_handler.h).
//
// Crash-context rules (see safe_format.h), with the Windows allowances: the crash path calls the
// system (files, module queries, dbghelp) but allocates nothing of its own on the heap, and every
// text and path comes ready from ExceptionState.
//
// The first faulting thread writes the crash files, under the crash log's lock and never through
// a link (crash_files_win.h); then the result lines the program held back and the one-line
// notice on standard error, neither of which a reader can hold up (final_write.h). CrashGate
// (crash_gate.h) decides what a later fault does: wait for all that (at most a minute), or end
// the process at once. A fault
// inside the crash path itself ends the process at once, unless it comes from a guarded step
// (guarded_call_win.h), which then only fails.
//
// A stack overflow leaves its thread too little stack for the system's own search for a handler,
// let alone for the log and MiniDumpWriteDump. A vectored handler takes it at first chance
// (nothing in this program handles a stack overflow) and does the whole crash path on a thread of
// its own, with the faulting thread's id and context, then ends the process with the exception
// code as the system would.
#include "qvex/crash/handler/crash_handler_win.h"

#include "qvex/crash/crash_files_win.h"
#include "qvex/crash/crash_gate.h"
#include "qvex/crash/crash_notice.h"
#include "qvex/crash/guarded_call_win.h"
#include "qvex/crash/handler/crash_context_win.h"
#include "qvex/crash/handler/crash_dump_win.h"
#include "qvex/crash/handler/crash_handler.h"
#include "qvex/crash/handler/crash_install.h"
#include "qvex/crash/handler/crash_platform.h"
#include "qvex/crash/log/crash_entry.h"
#include "qvex/crash/prompt/crash_prompt.h"
#include "qvex/final_write.h"
#include "qvex/library_loader_win.h"
#include "qvex/process_start.h"
#include "qvex/unique_handle_win.h"

namespace qvex::crash {
namespace {

// How long a second faulting thread waits for the first one's files.
constexpr uint32_t kFilesClosedWaitMs = 60000;
// The crash notice: the title and both paths (the folder is at most MAX_PATH characters).
constexpr int32_t kNoticeChars = 2048;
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

// The crash log; whole() tells whether every write of the entry got out.
class FileLogSink final : public LogSink {
 public:
  explicit FileLogSink(HANDLE file) : file_(file), whole_(file != INVALID_HANDLE_VALUE) {}
  void Write(const char* text, int32_t length) override {
    while (file_ != INVALID_HANDLE_VALUE && length > 0) {
      DWORD written = 0;
      if (!WriteFile(file_, text, static_cast<DWORD>(length), &written, nullptr) || written == 0) {
        whole_ = false;
        return;
      }
      text += written;
      length -= static_cast<int32_t>(written);
    }
  }
  bool whole() const { return whole_; }

 private:
  HANDLE file_;
  bool whole_;
};

// The crash notice (crash_notice.h) on standard error, naming the files written: wide text to a
// console, UTF-16 with CR LF elsewhere, as the runtime writes the program's standard error.
void WriteCrashNotice(const ExceptionState& state, bool haveCode, uint32_t code, bool logWritten,
                      bool dumpWritten) {
  CrashNoticeFacts<wchar_t> notice;
  notice.title = state.caption;
  notice.haveCode = haveCode;
  notice.code = code;
  notice.logPath = logWritten ? state.logPath : nullptr;
  notice.dumpPath = dumpWritten ? state.dumpPath : nullptr;
  notice.lineEnd = L"\r\n";
  wchar_t line[kNoticeChars];
  const int32_t length = FormatCrashNotice(line, kNoticeChars, notice);
  FinalWrite(reinterpret_cast<intptr_t>(GetStdHandle(STD_ERROR_HANDLE)), line,
             static_cast<size_t>(length) * sizeof(wchar_t));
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
  // The report, whole or not at all: a crash that cannot have the log in time writes nothing.
  UniqueHandle log(OpenCrashLog(state.logPath, CrashLogWaitMs()));
  FileLogSink sink(log.get());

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
  ModuleAttribution verdict;
  if (log.valid()) {
    verdict = WriteCrashEntry(state, facts, dump, scratch, sink);
    UnlockCrashLog(log.get());
    log.reset();  // closed before the prompt step, whose report reads it
  }

  // The report is out; now what the program held back, and the notice.
  RunCrashFlushHook();
  WriteCrashNotice(state, described, facts.code, sink.whole(), dump.written());
  gate->CloseFiles();

  // Nothing written, nothing to send or show: whatever lies in the folder is not this crash's.
  if (described && (sink.whole() || dump.written())) {
    RunCrashPrompt(facts.code, verdict.foreignModule);
  }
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
    const UniqueHandle thread(CreateThread(nullptr, kOverflowWorkStack, OverflowWorkThread, &work,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (thread.valid()) {
      WaitForSingleObject(thread.get(), INFINITE);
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
