// Linux body of RunCrashPrompt: the signal handler starts the report child and waits for it.
//
// Crash context: raw system calls only. The child is made with a plain clone (fork without the
// C library's fork handlers, which may take locks the crash left held) and at once execs the
// program's own image; until then it touches nothing but its stack.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "qvex/crash/crash_prompt.h"
#include "qvex/crash/exception_state.h"
#include "qvex/crash/safe_format.h"
#include "qvex/process_start.h"

extern char** environ;

namespace qvex::crash {
namespace {

// In the child, before exec: every signal unblocked (the handler blocks the crash signals, and a
// blocked fault in the child would end it unhandled), every descriptor past the standard three
// closed, then the image. Returns only when both paths fail.
[[noreturn]] void ExecReportChild(char* const* argv) {
  sigset_t none;
  sigemptyset(&none);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(uint64_t));
  syscall(SYS_close_range, 3u, ~0u, 0u);
  // /proc/self/exe is the image this process runs even when its file was replaced since.
  syscall(SYS_execve, "/proc/self/exe", argv, environ);
  const char* path = TGetExePathW();
  if (path != nullptr && path[0] != 0) syscall(SYS_execve, path, argv, environ);
  syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

}  // namespace

void RunCrashPrompt(uint32_t code, bool foreignModule) {
  if (GetExceptionState().promptShown.exchange(true)) return;

  char codeText[9];
  SafeFormat(codeText, sizeof codeText, "%08x", code);
  char name[] = "sumrix-crash-report";
  char mode[sizeof kCrashReportChildArg];
  for (size_t i = 0; i < sizeof mode; ++i) mode[i] = kCrashReportChildArg[i];
  char verdict[] = {foreignModule ? '1' : '0', 0};
  char* const argv[] = {name, mode, codeText, verdict, nullptr};

  const long pid = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (pid == 0) ExecReportChild(argv);
  if (pid < 0) return;
  int status = 0;
  while (syscall(SYS_wait4, pid, &status, 0, nullptr) < 0 && errno == EINTR) {
  }
}

}  // namespace qvex::crash
