// Linux body of RunCrashPrompt: the signal handler starts the report child and waits for it.
//
// Crash context: raw system calls only. The child is made with a plain clone (fork without the
// C library's fork handlers, which may take locks the crash left held) and at once execs the
// program's own image; until then it touches nothing but its stack.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "qvex/crash/exception_state.h"
#include "qvex/crash/prompt/crash_prompt.h"
#include "qvex/crash/prompt/report_handoff_posix.h"
#include "qvex/crash/safe_format.h"
#include "qvex/process_start.h"
#include "qvex/unique_fd_posix.h"

extern char** environ;

namespace qvex::crash {
namespace {

// Descriptors are moved out of the way here before they are put in their places.
constexpr long kParkedFds = 10;

// `fd` at `place` for the child (not closed at exec); `place` closed when fd is -1.
void PutDescriptor(int fd, int place) {
  if (fd < 0) {
    syscall(SYS_close, place);
    return;
  }
  syscall(SYS_dup3, fd, place, 0);
}

// In the child, before exec: every signal unblocked (the handler blocks the crash signals, and a
// blocked fault in the child would end it unhandled), the handoff and the crash files put at
// their numbers, every other descriptor past the standard three closed, then the image. Returns
// only when both paths fail.
[[noreturn]] void ExecReportChild(char* const* argv, int handoff, WrittenCrashFiles files) {
  sigset_t none;
  sigemptyset(&none);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(uint64_t));
  // Parked first, so that no descriptor is overwritten before it has been moved.
  auto park = [](int fd) {
    return fd < 0 ? -1 : static_cast<int>(syscall(SYS_fcntl, fd, F_DUPFD, kParkedFds));
  };
  const int parkedHandoff = park(handoff);
  const int parkedLog = park(files.log);
  const int parkedDump = park(files.dump);
  PutDescriptor(parkedHandoff, kHandoffFd);
  PutDescriptor(parkedLog, kHandoffLogFd);
  PutDescriptor(parkedDump, kHandoffDumpFd);
  syscall(SYS_close_range, static_cast<unsigned>(kHandoffDumpFd + 1), ~0u, 0u);
  // /proc/self/exe is the image this process runs even when its file was replaced since.
  syscall(SYS_execve, "/proc/self/exe", argv, environ);
  const char* path = TGetExePathW();
  if (path != nullptr && path[0] != 0) syscall(SYS_execve, path, argv, environ);
  syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

}  // namespace

void RunCrashPrompt(uint32_t code, bool foreignModule, WrittenCrashFiles files) {
  // Nothing written, nothing to send or show: whatever lies in the folder is not this crash's.
  if (files.log < 0 && files.dump < 0) return;
  if (GetExceptionState().promptShown.exchange(true)) return;

  char codeText[9];
  SafeFormat(codeText, sizeof codeText, "%08x", code);
  char name[] = "sumrix-crash-report";
  char mode[sizeof kCrashReportChildArg];
  for (size_t i = 0; i < sizeof mode; ++i) mode[i] = kCrashReportChildArg[i];
  char verdict[] = {foreignModule ? '1' : '0', 0};
  char* const argv[] = {name, mode, codeText, verdict, nullptr};

  // The record goes into the pipe before the child starts: a few bytes, which the pipe holds.
  // The ends are held by owners (no allocation; close is async-signal-safe); the writing end
  // closes once the record is in, so the child reads the record and then the pipe's end.
  int pipeFds[2];
  if (syscall(SYS_pipe2, pipeFds, O_CLOEXEC) != 0) return;
  UniqueFd readEnd(pipeFds[0]);
  bool recorded = false;
  {
    const UniqueFd writeEnd(pipeFds[1]);
    const HandoffRecord record =
        MakeHandoffRecord(code, foreignModule, files.log >= 0, files.dump >= 0);
    recorded = write(writeEnd.get(), &record, sizeof record) == sizeof record;
  }
  if (!recorded) return;

  const long pid = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (pid == 0) ExecReportChild(argv, readEnd.get(), files);
  readEnd.reset();
  if (pid < 0) return;
  int status = 0;
  while (syscall(SYS_wait4, pid, &status, 0, nullptr) < 0 && errno == EINTR) {
  }
}

}  // namespace qvex::crash
