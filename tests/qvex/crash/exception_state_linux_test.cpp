// Installing the crash handler on Linux, in a child process (the handler stays for the life of
// the process it is installed in): the record's texts, paths and facts, and what the system
// holds afterwards.
#include "qvex/crash/exception_state.h"
#include "qvex/crash/handler/crash_install.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvex/crash/minidump/minidump_proc.h"
#include "qvex/crash/os_text.h"

namespace qvex::crash {
namespace {

// Runs `check` in a child process; returns what it found wrong ("" when nothing).
std::string InChild(std::string (*check)()) {
  // The pipe carries the child's findings back as text, since a gtest failure recorded in the
  // child would not reach the parent's results.
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    const std::string wrong = check();
    (void)!write(out[1], wrong.data(), wrong.size());
    // _exit skips the exit handlers and the flushing of stdio buffers inherited from the parent,
    // which would otherwise print pending output twice.
    _exit(0);
  }
  // The parent must give up its own write end, or the read loop below would never see end of file.
  close(out[1]);
  std::string wrong;
  char buf[512];
  // Reads to the end before waiting for the child: a child blocked on a full pipe would never
  // exit, and waitpid would hang.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) wrong.append(buf, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A crash inside the check may leave the pipe empty, which would look like success without this
  // note.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) wrong += " (the child died)";
  return wrong;
}

// Needs a std::string named wrong in the calling function. It appends and goes on, so one run
// reports every condition that failed.
#define CHECK_THAT(condition) \
  if (!(condition)) wrong += std::string(" [") + #condition + "]"

// Sets the program facts, installs the handler, then compares the record with values worked out
// here from the same system sources. It must run through InChild, because the environment, the
// signal handlers and the record all stay changed afterwards.
std::string InstallAndCheck() {
  std::string wrong;
  // The trailing slash is deliberate: the folder expected below has a single slash at that place.
  setenv("TMPDIR", "/var/tmp/", 1);
  ProgramFacts facts;
  facts.version = "1.2.3";
  facts.buildDate = "2024/06/20 23:08:28";
  facts.supportMail = "100% <help@example.org>";
  // Comes before the installation, whose record is expected to hold the version, build date and
  // mail address given here.
  SetCrashProgramFacts(facts);
  // The fingerprint reads "00" until the installation; the check further down expects 16
  // characters after it.
  CHECK_THAT(std::strcmp(ExeFingerprintText(), "00") == 0);
  CHECK_THAT(InstallExceptionFilter("Sumrix ver1.2.3") == 1);
  const ExceptionState& s = GetExceptionState();
  CHECK_THAT(std::strcmp(s.caption, "Sumrix ver1.2.3") == 0);
  CHECK_THAT(std::strcmp(s.logTitle, "Sumrix ver1.2.3") == 0);
  CHECK_THAT(std::strcmp(s.version, "1.2.3") == 0);
  CHECK_THAT(std::strcmp(s.buildDate, facts.buildDate) == 0);
  CHECK_THAT(s.dumpType.load() == 0x1A25);
  CHECK_THAT(!s.underWine && !s.onNetwork);
  // The address's '%' is doubled, so the format still takes exactly the two paths.
  char message[1024];
  std::snprintf(message, sizeof message, s.messageFormat, "L", "D");
  CHECK_THAT(std::strcmp(message,
                         "An exception occured.\r\nThe exception info saved to \r\n L\r\n D.\r\n"
                         "\r\nPlease send these files (with occurrence situation) to 100% "
                         "<help@example.org>.\r\n\r\nThe saved folder will be opened, if 'OK' "
                         "is pushed.") == 0);
  const std::string folder = "/var/tmp/sumrix-" + std::to_string(geteuid()) + "/";
  CHECK_THAT(s.folder == folder);
  CHECK_THAT(std::string(s.logPath) == folder + "sumrix_exception.log");
  CHECK_THAT(std::string(s.dumpPath) == folder + "sumrix_exception.dmp");
  CHECK_THAT(std::strcmp(s.logName, "sumrix_exception.log") == 0);
  CHECK_THAT(std::strcmp(s.dumpName, "sumrix_exception.dmp") == 0);
  utsname u{};
  uname(&u);
  OsVersionNumbers v;
  // The expected text is built from the running kernel's release with the same helpers, so the
  // check holds on any machine but does not test the format itself.
  ParseKernelRelease(u.release, &v.major, &v.minor, &v.build);
  char os[64];
  FormatOsText(os, sizeof os, v);
  CHECK_THAT(std::strcmp(s.osText, os) == 0);
  struct stat st {};
  stat("/proc/self/exe", &st);
  // The record keeps only the low 32 bits of the file size, so the expected value is cut the same
  // way.
  CHECK_THAT(s.exeSize == static_cast<uint32_t>(st.st_size));
  CHECK_THAT(s.exeTime.year >= 2000);
  CHECK_THAT(std::strlen(ExeFingerprintText()) == 16);
  CHECK_THAT(s.moduleBase != 0 && s.moduleBase % 4096 == 0);
  // A function of this executable cannot lie below its load address, which gives an upper bound
  // without knowing the real base.
  CHECK_THAT(s.moduleBase <= reinterpret_cast<uint64_t>(&InstallAndCheck));
  // Installing must not count as a crash: the nesting count is still 0 and no prompt has been
  // shown.
  CHECK_THAT(s.nesting.load() == 0 && !s.promptShown.load());

  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
    struct sigaction sa {};
    // A null new action only queries the current one, so the loop leaves the installed handlers in
    // place.
    sigaction(signal, nullptr, &sa);
    // Both flags are required: SA_SIGINFO hands the handler the fault's details, and SA_ONSTACK
    // lets it run when the normal stack has overflowed.
    if ((sa.sa_flags & (SA_SIGINFO | SA_ONSTACK)) != (SA_SIGINFO | SA_ONSTACK)) {
      wrong += " [signal " + std::to_string(signal) + " not taken on the alternate stack]";
    }
  }
  stack_t ss{};
  // Also a pure query. The flags above have no effect unless an alternate stack is registered, and
  // at least 65536 bytes are expected.
  sigaltstack(nullptr, &ss);
  CHECK_THAT((ss.ss_flags & SS_DISABLE) == 0 && ss.ss_size >= 64 * 1024);
  return wrong;
}

TEST(ExceptionStateTest, InstallationFillsTheRecordAndTakesTheSignals) {
  EXPECT_EQ(InChild(InstallAndCheck), "");
}

// Runs in a child of its own, so it starts without the handler and TMPDIR value set by the other
// check.
std::string InstallWithoutUsableTmpdir() {
  std::string wrong;
  setenv("TMPDIR", "relative/dir", 1);  // not absolute: /tmp serves
  InstallExceptionFilter("t");
  const std::string folder = "/tmp/sumrix-" + std::to_string(geteuid()) + "/";
  CHECK_THAT(GetExceptionState().folder == folder);
  return wrong;
}

TEST(ExceptionStateTest, ARelativeTmpdirLeavesTheFolderInTmp) {
  EXPECT_EQ(InChild(InstallWithoutUsableTmpdir), "");
}

}  // namespace
}  // namespace qvex::crash
