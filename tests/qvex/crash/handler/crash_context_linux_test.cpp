// What the Linux crash handler reads: the code of each signal, the registers of a context, the
// process's memory (also where process_vm_readv is refused), the modules of a maps text and the
// frames of a signal's context.
#include "qvex/crash/handler/crash_context_linux.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace qvex::crash {
namespace {

TEST(CrashContextTest, EachSignalCarriesItsWindowsCode) {
  struct Row {
    int signal, code;
    uint32_t expected;
  };
  // In these rows the signal's own code matters for SIGFPE alone: FPE_INTDIV gives 0xC0000094,
  // while every other SIGFPE row, even one sent by tkill, gives 0xC0000090. SIGSEGV gives the same
  // value for a real fault and for one sent by kill, and SIGTERM gives 0.
  static constexpr Row kRows[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005},
      {SIGSEGV, SI_USER, 0xC0000005},
      {SIGBUS, BUS_ADRERR, 0xC0000006},
      {SIGILL, ILL_ILLOPN, 0xC000001D},
      {SIGFPE, FPE_INTDIV, 0xC0000094},
      {SIGFPE, FPE_FLTDIV, 0xC0000090},
      {SIGFPE, FPE_INTOVF, 0xC0000090},
      {SIGFPE, SI_TKILL, 0xC0000090},
      {SIGTRAP, TRAP_BRKPT, 0x80000003},
      {SIGABRT, SI_TKILL, 0x40000015},
      {SIGSYS, 1, 0xC0000096},
      {SIGTERM, SI_USER, 0},
  };
  for (const Row& r : kRows) {
    EXPECT_EQ(ExceptionCodeForSignal(r.signal, r.code), r.expected) << r.signal << "/" << r.code;
  }
}

TEST(CrashContextTest, RegistersComeFromTheContextInTheLogsOrder) {
  ucontext_t uc{};
  // Position in the log mapped to index in gregs. The system numbers its registers differently
  // (REG_R8 comes first), so a plain copy of the array would put values under the wrong names.
  const int order[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP,
                       REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  // Repeats the byte i + 1 through all eight bytes: 0x0101010101010101 for RAX, 0x1010101010101010
  // for R15. Each register differs, so a swapped pair or a value cut to 32 bits shows up.
  auto value = [](int i) { return 0x0101010101010101u * static_cast<uint64_t>(i + 1); };
  for (int i = 0; i < 16; ++i) uc.uc_mcontext.gregs[order[i]] = static_cast<greg_t>(value(i));
  uc.uc_mcontext.gregs[REG_RIP] = 0x7FFF12345678;
  LogRegisters r;
  LogRegistersFromContext(uc, &r);
  for (int i = 0; i < kRegisterCount; ++i) EXPECT_EQ(r.gp[i], value(i)) << i;
  EXPECT_EQ(r.ip, 0x7FFF12345678u);
}

// A readable page followed by an unmapped one.
struct PageEdge {
  // Both pages are mapped in one call and the second is then given back, so the hole starts
  // exactly at base + kPage. A single page might happen to have a readable neighbour. The hole
  // lasts only until something else is mapped there.
  PageEdge() {
    base = static_cast<char*>(
        mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::memset(base, 0x5A, kPage);
    munmap(base + kPage, kPage);
  }
  ~PageEdge() { munmap(base, kPage); }
  static constexpr size_t kPage = 4096;
  char* base;
};

// What ReadOwnMemory copies of the page edge: all of a readable range, the readable part of a
// range running into the hole, nothing of the hole.
bool ReadsTheEdge(const MinidumpReserve& reserve, std::string* why) {
  PageEdge edge;
  char out[64];
  const auto at = reinterpret_cast<uint64_t>(edge.base);
  const size_t whole = ReadOwnMemory(reserve, at + 100, out, sizeof out);
  // Starts 16 bytes before the hole and asks for 64, so 16 is the right answer: a short count, not
  // a failure of the whole read.
  const size_t split = ReadOwnMemory(reserve, at + PageEdge::kPage - 16, out, sizeof out);
  const size_t none = ReadOwnMemory(reserve, at + PageEdge::kPage, out, sizeof out);
  const size_t null = ReadOwnMemory(reserve, 0, out, sizeof out);
  *why = std::to_string(whole) + " " + std::to_string(split) + " " + std::to_string(none) + " " +
         std::to_string(null);
  // The last two reads should copy nothing, so out[0] still holds the fill byte from the earlier
  // ones. A good run leaves "64 16 0 0" in `why`.
  return whole == sizeof out && split == 16 && none == 0 && null == 0 && out[0] == 0x5A;
}

TEST(CrashContextTest, OwnMemoryIsReadUpToTheFirstUnreadableByte) {
  MinidumpReserve reserve;
  ASSERT_TRUE(PrepareMinidump(&reserve, 1 << 16));
  std::string why;
  EXPECT_TRUE(ReadsTheEdge(reserve, &why)) << why;
  const OwnMemoryReader reader(reserve);
  uint64_t word = 0;
  const uint64_t value = 0x0123456789ABCDEF;
  EXPECT_TRUE(reader.Read(reinterpret_cast<uint64_t>(&value), &word, sizeof word));
  EXPECT_EQ(word, value);
  // Address 8 lies in the unmapped page at zero. The reader reports success or failure, where
  // ReadOwnMemory returns a count.
  EXPECT_FALSE(reader.Read(8, &word, sizeof word));
  ReleaseMinidump(&reserve);
}

// Where a seccomp filter refuses process_vm_readv, the bytes go through the probe pipe: checked
// in a child process, since a filter cannot be taken back.
TEST(CrashContextTest, OwnMemoryIsReadThroughThePipeWhereProcessVmReadvIsRefused) {
  MinidumpReserve reserve;
  // Prepared before the fork, so the child inherits the reserve and needs no setup under the
  // filter.
  ASSERT_TRUE(PrepareMinidump(&reserve, 1 << 16));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Loads the system call's number and compares it. On a match the jump skips nothing and the
    // call returns EPERM; otherwise it skips one instruction and lands on the allow. Everything
    // else the child does therefore still works.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process, so this has
    // to come first.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
      _exit(3);
    }
    char byte;
    iovec local{&byte, 1}, remote{&byte, 1};
    // Tries the call on a byte of its own that is certainly readable, so only the filter can make
    // it fail. If it succeeded, the check below would pass by the ordinary route and prove nothing
    // about the pipe.
    if (syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0) != -1) _exit(4);
    std::string why;
    // _exit skips the exit handlers and stream buffers copied from the parent. The text in `why`
    // is lost with the child; only the exit code gets back.
    _exit(ReadsTheEdge(reserve, &why) ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no filter, 4: not refused, 5: reads wrong";
  ReleaseMinidump(&reserve);
}

TEST(CrashContextTest, ModulesBeginAtTheirFilesFirstMapping) {
  std::string maps =
      "55d0a0000000-55d0a0002000 r--p 00000000 fd:01 1234    /usr/bin/sumrix\n"
      "55d0a0002000-55d0a0010000 r-xp 00002000 fd:01 1234    /usr/bin/sumrix\n"
      "55d0a0010000-55d0a0012000 rw-p 00010000 fd:01 1234    /usr/bin/sumrix\n"
      "55d0a0012000-55d0a0013000 rw-p 00000000 00:00 0 \n"
      "7f0000000000-7f0000028000 r--p 00000000 fd:01 99      /usr/lib/libc.so.6\n"
      "7f0000028000-7f00001bd000 r-xp 00028000 fd:01 99      /usr/lib/libc.so.6\n"
      "7f0000200000-7f0000201000 r-xp 00001000 fd:01 77      /opt/x/libpart.so\n"
      "7ffc00000000-7ffc00021000 rw-p 00000000 00:00 0       [stack]\n"
      "7ffc00100000-7ffc00102000 r-xp 00000000 00:00 0       [vdso]";
  MapsEntry entries[16];
  MapsModuleResolver modules(maps.data(), maps.size(), entries, 16);
  // All nine lines count, including those that belong to no module and the last one, which has no
  // newline.
  ASSERT_EQ(modules.count(), 9u);
  struct Row {
    uint64_t address;
    bool resolved;
    uint64_t base;
    const char* name;
  };
  // The expected base is the mapping's start less its file offset: 0x55d0a0003456 lies in the
  // mapping at 0x55d0a0002000 with offset 0x2000, giving 0x55d0a0000000. For libpart.so,
  // 0x7f0000200000 - 0x1000 gives 0x7f00001ff000, an address that no line lists.
  const Row rows[] = {
      {0x55d0a0003456, true, 0x55d0a0000000, "/usr/bin/sumrix"},
      {0x55d0a0011000, true, 0x55d0a0000000, "/usr/bin/sumrix"},
      {0x55d0a0012800, false, 0, nullptr},  // anonymous memory after the data
      {0x7f0000030000, true, 0x7f0000000000, "/usr/lib/libc.so.6"},
      {0x7f0000200010, true, 0x7f00001ff000, "/opt/x/libpart.so"},  // no mapping at offset 0
      {0x7ffc00000100, false, 0, nullptr},                          // the stack is no module
      {0x7ffc00100abc, true, 0x7ffc00100000, "[vdso]"},
      {0x1000, false, 0, nullptr},
  };
  for (const Row& r : rows) {
    ModuleSpan span;
    ASSERT_EQ(modules.Resolve(r.address, &span), r.resolved) << std::hex << r.address;
    if (!r.resolved) continue;
    EXPECT_EQ(span.base, r.base) << std::hex << r.address;
    EXPECT_STREQ(span.fileName, r.name);
  }
}

TEST(CrashContextTest, TheOwnMapsHoldThisProgram) {
  static char text[1 << 20];
  const size_t size = ReadOwnMaps(text, sizeof text);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(text[size - 1], '\n');
  // The terminating zero is not part of the returned size, so it takes one more byte of the
  // buffer.
  EXPECT_EQ(text[size], 0);
  // A buffer too small for the text keeps whole lines only.
  char small[300];
  const size_t cut = ReadOwnMaps(small, sizeof small);
  ASSERT_GT(cut, 0u);
  EXPECT_EQ(small[cut - 1], '\n');
  // Compares two separate reads, so it relies on the first few lines staying the same between
  // them.
  EXPECT_EQ(std::string(text, cut), std::string(small, cut));

  static MapsEntry entries[4096];
  MapsModuleResolver modules(text, size, entries, 4096);
  ModuleSpan span;
  ASSERT_TRUE(modules.Resolve(reinterpret_cast<uint64_t>(&ReadOwnMaps), &span));
  char self[4096] = {};
  // readlink adds no terminator; the zeroed array and the byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_STREQ(span.fileName, self);
}

// The frames of a signal's context, taken inside the handler as the crash handler takes them.
int32_t capturedCount = 0;
// Globals, because a signal handler has no return value or argument through which to hand the test
// its results.
uint64_t captured[kMaxCapturedFrames];
uint64_t faultIp = 0;

void CaptureInHandler(int, siginfo_t*, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  faultIp = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  capturedCount = CaptureCrashFrames(*uc, captured, kMaxCapturedFrames);
  // Returning from the handler restores this context. The saved address still points at the
  // two-byte ud2, so without the step the same trap would be raised again without end. faultIp is
  // taken before the change.
  uc->uc_mcontext.gregs[REG_RIP] += 2;  // past the ud2
}

__attribute__((noinline)) void TrapHere() {
  asm volatile("ud2");
}

__attribute__((noinline)) void CallerOfTrap() {
  TrapHere();
  // Keeps the call from being the function's last act. As a tail call it would become a jump, and
  // no return address into CallerOfTrap would be on the stack to find.
  asm volatile("");
}

TEST(CrashContextTest, FramesStartAtTheFaultAndReachItsCallers) {
  struct sigaction sa {
  }, old{};
  sa.sa_sigaction = CaptureInHandler;
  // Asks for the three-argument handler; without it the context pointer is not passed.
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGILL, &sa, &old);
  CallerOfTrap();
  // Put back before the assertions, so a failing one cannot leave the handler installed for later
  // tests.
  sigaction(SIGILL, &old, nullptr);
  // At least the trap itself, CallerOfTrap and this test's body.
  ASSERT_GE(capturedCount, 3);
  EXPECT_EQ(captured[0], faultIp);
  // The next frame returns into CallerOfTrap, within the few bytes after its call.
  const auto caller = reinterpret_cast<uint64_t>(&CallerOfTrap);
  EXPECT_GT(captured[1], caller);
  EXPECT_LT(captured[1], caller + 64);
}

}  // namespace
}  // namespace qvex::crash
