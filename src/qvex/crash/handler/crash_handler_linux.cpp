// The Linux crash handler: the signal handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
// SIGTRAP and SIGSYS, and its registration (RegisterCrashHandler of crash_handler.h).
//
// Crash-context rules (see safe_format.h): OnCrashSignal and everything it calls make
// async-signal-safe system calls only, on memory reserved at registration: no heap, no stdio, no
// locks. It runs on the thread's alternate signal stack, so a stack overflow is handled too.
// While it runs, the seven signals are blocked on its thread: a fault inside the handler itself
// finds its signal blocked, and the kernel ends the process at once.
//
// The first faulting thread writes the crash files, in a folder and files that are the user's
// alone and under the crash log's lock (crash_files_posix.h). Then, and only then, come the
// result lines the program held back and the one-line notice on standard error, both written so
// that no reader can stop or stall the process (final_write.h). Another thread that faults
// meanwhile waits until that is done (CrashGate, for a bounded time) and then ends the process
// with its own signal; so does any fault from the prompt step on. Afterwards the handler restores
// the default action and raises the signal again, so that the process ends by it, as a parent
// (and the core dump setting) expects.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qvex/crash/crash_files_posix.h"
#include "qvex/crash/crash_gate.h"
#include "qvex/crash/crash_notice.h"
#include "qvex/crash/deflate.h"
#include "qvex/crash/handler/crash_context_linux.h"
#include "qvex/crash/handler/crash_dump_linux.h"
#include "qvex/crash/handler/crash_handler.h"
#include "qvex/crash/log/crash_entry.h"
#include "qvex/crash/log_time.h"
#include "qvex/crash/minidump/thread_registers_linux.h"
#include "qvex/crash/prompt/crash_prompt.h"
#include "qvex/final_write.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/signal_stack_posix.h"
#include "qvex/unique_fd_posix.h"

namespace qvex::crash {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
// How long a second faulting thread waits for the first to close the crash files, in case the
// first is stuck on something the second holds.
constexpr uint32_t kFilesClosedWaitMs = 60000;

// The crash notice: the title and both paths, which the folder's buffer bounds.
constexpr size_t kNoticeChars = 3 * 4096;

// The reserved memory, one mapping: a guard page, the main thread's alternate signal stack, the
// maps text and its entries for the listing, the other threads' registers, and zlib's arena.
constexpr size_t kMapsTextBytes = 512 * 1024;
constexpr uint32_t kMapsEntries = 8192;
// The other threads whose registers the dump can hold.
constexpr uint32_t kThreadRegistersCapacity = 512;

// Everything the handler reads, prepared at registration.
struct CrashReserve {
  const ExceptionState* state = nullptr;
  MinidumpReserve minidump;
  char* mapsText = nullptr;
  MapsEntry* mapsEntries = nullptr;
  ThreadRegisters* threadRegisters = nullptr;
  void* deflateMemory = nullptr;
  int64_t utcOffset = 0;   // seconds east of UTC at registration
  char folder[4096] = {};  // the crash folder without its trailing '/'
  uint32_t euid = 0;
  CrashGate* gate = nullptr;  // who writes, who waits (crash_gate.h)
};

CrashReserve reserve;

// The crash log; whole() tells whether every write of the entry got out.
class FdLogSink final : public LogSink {
 public:
  explicit FdLogSink(int fd) : fd_(fd), whole_(fd >= 0) {}
  void Write(const char* text, int32_t length) override {
    if (fd_ >= 0 && length > 0 && !WriteFully(fd_, text, static_cast<size_t>(length))) {
      whole_ = false;
    }
  }
  bool whole() const { return whole_; }

 private:
  int fd_;
  bool whole_;
};

// The listing's frames, unwound from the signal's context when the listing is due.
class ContextFrames final : public FrameSource {
 public:
  explicit ContextFrames(const ucontext_t& context) : context_(context) {}
  int32_t Capture(uint64_t* frames, int32_t capacity) override {
    return CaptureCrashFrames(context_, frames, capacity);
  }

 private:
  const ucontext_t& context_;
};

LogTime CrashTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return CivilTime(static_cast<int64_t>(now.tv_sec) + reserve.utcOffset);
}

// Ends the process by `signal`: its default action restored and the signal sent to this thread.
// It stays blocked until the handler returns, and then ends the process before the interrupted
// code runs on.
void EndBySignal(int signal) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
  syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal);
}

// The crash notice (crash_notice.h) on standard error, naming the files written.
void WriteCrashNotice(uint32_t code, bool logWritten, bool dumpWritten) {
  const ExceptionState& state = *reserve.state;
  CrashNoticeFacts<char> notice;
  notice.title = state.caption;
  notice.haveCode = true;
  notice.code = code;
  notice.logPath = logWritten ? state.logPath : nullptr;
  notice.dumpPath = dumpWritten ? state.dumpPath : nullptr;
  notice.lineEnd = "\n";
  char line[kNoticeChars];
  const int32_t length = FormatCrashNotice(line, sizeof line, notice);
  FinalWrite(STDERR_FILENO, line, static_cast<size_t>(length));
}

void SleepMs(uint32_t ms) {
  const timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
}

void OnCrashSignal(int signal, siginfo_t* info, void* context) {
  const ExceptionState& state = *reserve.state;
  if (!reserve.gate->Enter(static_cast<uint64_t>(syscall(SYS_gettid)))) {
    EndBySignal(signal);
    return;
  }

  auto* uc = static_cast<ucontext_t*>(context);
  LogRegisters registers;
  LogRegistersFromContext(*uc, &registers);
  OwnMemoryReader memory(reserve.minidump);

  CrashFacts facts;
  facts.crashTime = CrashTimeNow();
  facts.registers = &registers;
  facts.code = ExceptionCodeForSignal(signal, info->si_code);
  facts.address = registers.ip;
  facts.memory = &memory;
  ContextFrames frames(*uc);
  facts.frameSource = &frames;
  const bool haveMaps = reserve.mapsText != nullptr;
  const size_t mapsSize = haveMaps ? ReadOwnMaps(reserve.mapsText, kMapsTextBytes) : 0;
  MapsModuleResolver modules(reserve.mapsText, mapsSize, reserve.mapsEntries,
                             haveMaps ? kMapsEntries : 0);
  facts.modules = &modules;
  facts.pathSeparator = '/';

  MinidumpCrash crash{};
  crash.threadId = static_cast<uint32_t>(syscall(SYS_gettid));
  crash.signalNumber = static_cast<uint32_t>(signal);
  crash.signalCode = info->si_code;
  crash.exceptionCode = facts.code;
  crash.faultAddress = reinterpret_cast<uint64_t>(info->si_addr);
  FillMinidumpContext(*uc, &crash.context);

  // The report, whole or not at all: the log's lock keeps another process's crash from writing
  // into it at the same time, and a crash that cannot get the lock in time writes nothing. The
  // descriptors close with their owners (UniqueFd: no allocation, close is async-signal-safe),
  // the log and the dump when the handler returns: the signal sent again stays blocked till then.
  UniqueFd folder(OpenCrashFolder(reserve.folder, reserve.euid));
  UniqueFd log(OpenCrashFile(folder.get(), state.logName, CrashFileUse::kAppend, reserve.euid));
  if (log.valid() && !LockCrashLog(log.get(), CrashLogWaitMs())) log.reset();
  LinuxDumpStep dumpStep(state, folder.get(), reserve.euid, crash, reserve.minidump,
                         reserve.deflateMemory);
  ModuleAttribution verdict;
  bool logWritten = false;
  if (log.valid()) {
    // The other threads stand still while the entry and the dump are written, so that the dump
    // holds their registers and the stacks these point into.
    const StoppedThreads others(crash.threadId, reserve.threadRegisters,
                                reserve.threadRegisters != nullptr ? kThreadRegistersCapacity : 0);
    crash.others = others.found();
    char text[kCrashTextBytes];
    SafeText scratch(text, sizeof text);
    FdLogSink sink(log.get());
    verdict = WriteCrashEntry(state, facts, dumpStep, scratch, sink);
    logWritten = sink.whole();
    UnlockCrashLog(log.get());
  }
  folder.reset();  // the files are open: the folder is no longer needed

  // The report is out; now what the program held back, and the notice, neither of which a
  // reader can keep from ending.
  RunCrashFlushHook();
  WriteCrashNotice(facts.code, logWritten, dumpStep.written());
  reserve.gate->CloseFiles();

  WrittenCrashFiles files;
  files.log = logWritten ? log.get() : -1;
  files.dump = dumpStep.written() ? dumpStep.fd() : -1;
  RunCrashPrompt(facts.code, verdict.foreignModule, files);
  EndBySignal(signal);
}

// Copies a native text of `state` into a fixed buffer; false when it does not fit.
bool CopyText(char* dst, size_t capacity, const char* src) {
  const size_t n = src != nullptr ? std::strlen(src) : 0;
  if (n >= capacity) return false;
  std::memcpy(dst, src != nullptr ? src : "", n + 1);
  return true;
}

}  // namespace

void RegisterCrashHandler(const ExceptionState& state) {
  CrashReserve& r = reserve;
  r.state = &state;
  if (r.gate == nullptr) r.gate = new CrashGate(state.nesting, SleepMs, kFilesClosedWaitMs);
  r.euid = geteuid();
  // Without a folder that fits, no crash files; the handler still ends the process by the signal.
  if (!CopyText(r.folder, sizeof r.folder, state.folder)) r.folder[0] = 0;
  for (size_t n = std::strlen(r.folder); n > 1 && r.folder[n - 1] == '/'; --n) r.folder[n - 1] = 0;

  const time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) != nullptr) r.utcOffset = local.tm_gmtoff;

  PrepareMinidump(&r.minidump);
  PrepareCrashFrames();
  const size_t page = r.minidump.pageSize;
  const size_t entriesBytes = (kMapsEntries * sizeof(MapsEntry) + page - 1) / page * page;
  const size_t registersBytes =
      (kThreadRegistersCapacity * sizeof(ThreadRegisters) + page - 1) / page * page;
  const size_t total = page + kSignalStackBytes + kMapsTextBytes + entriesBytes + registersBytes +
                       kDeflateArenaBytes;
  void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base != MAP_FAILED) {
    char* p = static_cast<char*>(base);
    mprotect(p, page, PROT_NONE);
    p += page;
    UseSignalStack(p);
    p += kSignalStackBytes;
    r.mapsText = p;
    p += kMapsTextBytes;
    r.mapsEntries = reinterpret_cast<MapsEntry*>(p);
    p += entriesBytes;
    r.threadRegisters = reinterpret_cast<ThreadRegisters*>(p);
    p += registersBytes;
    r.deflateMemory = p;
  }

  struct sigaction sa {};
  sa.sa_sigaction = OnCrashSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kCrashSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kCrashSignals) sigaction(s, &sa, nullptr);
}

}  // namespace qvex::crash
