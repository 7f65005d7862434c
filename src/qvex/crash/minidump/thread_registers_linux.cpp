// Linux body of thread_registers_linux.h.
#include "qvex/crash/minidump/thread_registers_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "qvex/crash/minidump/numbered_entries_linux.h"
#include "qvex/crash/safe_format.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/unique_fd_posix.h"

namespace qvex::crash {
namespace {

// Threads the helper attaches to at most; a process with more keeps the rest as before.
constexpr uint32_t kMaxAttached = 1024;
// How long the helper waits for the threads to stop, and the handler for the helper's findings.
constexpr int64_t kStopWaitMs = 1000;
constexpr int64_t kFindingsWaitMs = kStopWaitMs + 1000;
// How long the handler waits for the helper to let the threads go and end.
constexpr int64_t kHelperEndWaitMs = 1000;

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void PauseMs(long ms) {
  const timespec pause{0, ms * 1000000};
  nanosleep(&pause, nullptr);
}

long Trace(long request, uint32_t tid, void* data = nullptr) {
  return syscall(SYS_ptrace, request, static_cast<long>(tid), nullptr, data);
}

void ContextFromTrace(const user_regs_struct& r, const user_fpregs_struct* fp,
                      MinidumpContextAmd64* c) {
  std::memset(c, 0, sizeof *c);
  c->contextFlags = kContextControl | kContextInteger | kContextSegments;
  c->rax = r.rax, c->rcx = r.rcx, c->rdx = r.rdx, c->rbx = r.rbx;
  c->rsp = r.rsp, c->rbp = r.rbp, c->rsi = r.rsi, c->rdi = r.rdi;
  c->r8 = r.r8, c->r9 = r.r9, c->r10 = r.r10, c->r11 = r.r11;
  c->r12 = r.r12, c->r13 = r.r13, c->r14 = r.r14, c->r15 = r.r15;
  c->rip = r.rip;
  c->eFlags = static_cast<uint32_t>(r.eflags);
  c->segCs = static_cast<uint16_t>(r.cs), c->segSs = static_cast<uint16_t>(r.ss);
  c->segDs = static_cast<uint16_t>(r.ds), c->segEs = static_cast<uint16_t>(r.es);
  c->segFs = static_cast<uint16_t>(r.fs), c->segGs = static_cast<uint16_t>(r.gs);
  if (fp != nullptr) {
    static_assert(sizeof(*fp) == sizeof(c->fltSave));
    std::memcpy(&c->fltSave, fp, sizeof c->fltSave);
    c->mxCsr = c->fltSave.mxCsr;
    c->contextFlags |= kContextFloatingPoint;
  }
}

// One attached thread in the helper.
struct Attached {
  uint32_t tid;
  bool waiting;      // not yet seen stopped, nor gone
  bool stopped;      // stopped: to be let go with resumeSignal
  int resumeSignal;  // a signal the stop took from the thread, given back when it goes on
};

// Attaches to every thread of `pid` but `crashThread`, each asked to stop; returns how many.
uint32_t AttachAll(int32_t pid, uint32_t crashThread, Attached* attached) {
  char path[64];
  SafeFormat(path, sizeof path, "/proc/%d/task", pid);
  // Closed by its owner, which allocates nothing; close is async-signal-safe.
  const UniqueFd dir(RetryOnEintr([&] { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir.valid()) return 0;
  uint32_t n = 0;
  auto take = [&](uint64_t tid) {
    if (tid == crashThread || tid > UINT32_MAX || n == kMaxAttached) return;
    const auto t = static_cast<uint32_t>(tid);
    if (Trace(PTRACE_SEIZE, t) != 0) return;
    Trace(PTRACE_INTERRUPT, t);
    attached[n++] = Attached{t, true, false, 0};
  };
  ListNumberedEntries(dir.get(), take);
  return n;
}

// The registers of the stopped thread `tid` to the handler.
void Report(int back, uint32_t tid) {
  user_regs_struct regs{};
  user_fpregs_struct fp{};
  if (Trace(PTRACE_GETREGS, tid, &regs) != 0) return;
  const bool haveFp = Trace(PTRACE_GETFPREGS, tid, &fp) == 0;
  ThreadRegisters record{};
  record.threadId = tid;
  ContextFromTrace(regs, haveFp ? &fp : nullptr, &record.context);
  WriteFully(back, &record, sizeof record);
}

// The helper: on the handler's word, stops the threads, reports them, holds them until `go`
// closes, lets them go and ends.
[[noreturn]] void RunHelper(int32_t pid, uint32_t crashThread, int go, int back) {
  char word;
  if (RetryOnEintr([&] { return read(go, &word, 1); }) == 1) {
    Attached attached[kMaxAttached];
    const uint32_t n = AttachAll(pid, crashThread, attached);
    uint32_t waiting = n;
    for (const int64_t deadline = NowMs() + kStopWaitMs; waiting > 0 && NowMs() < deadline;) {
      for (uint32_t i = 0; i < n; ++i) {
        Attached& a = attached[i];
        if (!a.waiting) continue;
        int status = 0;
        const long r = syscall(SYS_wait4, a.tid, &status, __WALL | WNOHANG, nullptr);
        if (r == 0 || (r < 0 && errno == EINTR)) continue;
        a.waiting = false;
        --waiting;
        if (r == a.tid && WIFSTOPPED(status)) {
          a.stopped = true;
          // A stop that took a signal (no ptrace event) hands it back at the detach.
          a.resumeSignal = (status >> 16) == 0 ? WSTOPSIG(status) : 0;
          Report(back, a.tid);
        }
      }
      if (waiting > 0) PauseMs(1);
    }
    const ThreadRegisters last{};  // thread id 0: the findings are complete
    WriteFully(back, &last, sizeof last);
    // Held until the handler closes `go`, or ends.
    while (RetryOnEintr([&] { return read(go, &word, 1); }) > 0) {
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (attached[i].stopped) {
        syscall(SYS_ptrace, PTRACE_DETACH, static_cast<long>(attached[i].tid), nullptr,
                reinterpret_cast<void*>(static_cast<long>(attached[i].resumeSignal)));
      }
    }
  }
  syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

}  // namespace

StoppedThreads::StoppedThreads(uint32_t crashThread, ThreadRegisters* memory, uint32_t capacity)
    : memory_(memory) {
  if (memory == nullptr || capacity == 0) return;
  // The pipes' ends are held by owners (no allocation; close is async-signal-safe).
  int go[2], back[2];
  if (syscall(SYS_pipe2, go, O_CLOEXEC) != 0) return;
  UniqueFd goRead(go[0]), goWrite(go[1]);
  if (syscall(SYS_pipe2, back, O_CLOEXEC) != 0) return;
  UniqueFd backRead(back[0]), backWrite(back[1]);
  const auto pid = static_cast<int32_t>(getpid());
  // A plain clone, as for the report child: the C library's fork handlers may take locks.
  helper_ = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (helper_ == 0) {
    // The helper's copy of the owners never ends (RunHelper ends the process): it lets go of the
    // ends that are the handler's by hand.
    close(go[1]);
    close(back[0]);
    RunHelper(pid, crashThread, go[0], back[1]);
  }
  goRead.reset();
  backWrite.reset();
  if (helper_ < 0) return;
  release_ = std::move(goWrite);
  // Yama's restricted mode lets a process be traced by its ancestors only, unless it names its
  // tracer.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(helper_), 0, 0, 0);
  if (WriteFully(release_.get(), "g", 1)) {
    ThreadRegisters record;
    auto* bytes = reinterpret_cast<char*>(&record);
    size_t got = 0;
    for (const int64_t deadline = NowMs() + kFindingsWaitMs;;) {
      const int64_t left = deadline - NowMs();
      pollfd p{backRead.get(), POLLIN, 0};
      if (left <= 0 || RetryOnEintr([&] { return poll(&p, 1, static_cast<int>(left)); }) <= 0) {
        break;
      }
      const ssize_t n =
          RetryOnEintr([&] { return read(backRead.get(), bytes + got, sizeof record - got); });
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got < sizeof record) continue;
      got = 0;
      if (record.threadId == 0) break;
      if (count_ < capacity) memory_[count_++] = record;
    }
  }
}

StoppedThreads::~StoppedThreads() {
  release_.reset();  // the helper lets the threads go and ends
  if (helper_ <= 0) return;
  int status = 0;
  for (const int64_t deadline = NowMs() + kHelperEndWaitMs; NowMs() < deadline; PauseMs(1)) {
    if (syscall(SYS_wait4, helper_, &status, WNOHANG, nullptr) != 0) return;
  }
  // A helper stuck in its detach: its end detaches whatever it still holds.
  syscall(SYS_kill, helper_, SIGKILL);
  while (syscall(SYS_wait4, helper_, &status, 0, nullptr) < 0 && errno == EINTR) {
  }
}

const MinidumpContextAmd64* FindThreadRegisters(const OtherThreadRegisters& others,
                                                uint32_t threadId) {
  for (uint32_t i = 0; i < others.count; ++i) {
    if (others.items[i].threadId == threadId) return &others.items[i].context;
  }
  return nullptr;
}

}  // namespace qvex::crash
