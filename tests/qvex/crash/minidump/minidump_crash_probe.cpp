// A test program that crashes on purpose: a null write three calls deep, a SIGSEGV handler on
// an alternate stack that writes the minidump as the crash handler will, then _exit. The
// end-to-end test opens the dump with lldb; the benchmark reads the figures it prints.
//
// Usage: minidump_crash_probe <dump path> [--type <hex>] [--alloc-mib <n>] [--threads <n>]
//                             [--fail-first]
//   --type        the dump type of the first attempt (default 1a25)
//   --alloc-mib   private memory to fill first, as a busy process has
//   --threads     threads blocked in a read while the crash happens (default 2)
//   --fail-first  the first attempt's first write fails, as a full disk would make it
// On stderr: "minidump ok=<0|1> type=<hex> size=<bytes> us=<microseconds>".
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "null_write.h"
#include "qvex/crash/minidump/minidump_linux.h"

namespace {

using qvex::crash::MinidumpCrash;
using qvex::crash::MinidumpFileSink;
using qvex::crash::MinidumpReserve;
using qvex::crash::MinidumpSink;

MinidumpReserve g_reserve;
const char* g_dumpPath = nullptr;
uint32_t g_dumpType = 0x1A25;
bool g_failFirst = false;

// The seam of the fallback: refuses the first write once, then passes everything on.
class FailFirstSink final : public MinidumpSink {
 public:
  explicit FailFirstSink(MinidumpFileSink& inner) : inner_(inner) {}
  bool Write(const void* data, size_t size) override {
    if (!failed_) {
      failed_ = true;
      return false;
    }
    return inner_.Write(data, size);
  }
  bool WriteMemory(uint64_t address, size_t size) override {
    return inner_.WriteMemory(address, size);
  }
  bool Rewind() override { return inner_.Rewind(); }

 private:
  MinidumpFileSink& inner_;
  bool failed_ = false;
};

char* AppendNumber(char* out, uint64_t v, unsigned base) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v % base];
    v /= base;
  } while (v != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* AppendText(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

void OnCrash(int signal, siginfo_t* info, void* context) {
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  MinidumpCrash crash{};
  crash.threadId = static_cast<uint32_t>(syscall(SYS_gettid));
  crash.signalNumber = static_cast<uint32_t>(signal);
  crash.signalCode = info->si_code;
  crash.exceptionCode = 0xC0000005;
  crash.faultAddress = reinterpret_cast<uint64_t>(info->si_addr);
  qvex::crash::FillMinidumpContext(*static_cast<ucontext_t*>(context), &crash.context);

  bool ok = false;
  uint64_t size = 0;
  uint32_t type = g_dumpType;
  int fd = open(g_dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    MinidumpFileSink file(fd, g_reserve.pageSize);
    FailFirstSink failFirst(file);
    MinidumpSink& sink = g_failFirst ? static_cast<MinidumpSink&>(failFirst) : file;
    ok = qvex::crash::WriteMinidumpAttempts(sink, &type, crash, g_reserve);
    size = file.size();
    close(fd);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  int64_t ns = (end.tv_sec - start.tv_sec) * int64_t{1000000000} + (end.tv_nsec - start.tv_nsec);
  uint64_t us = static_cast<uint64_t>(ns / 1000);
  char line[128];
  char* p = AppendText(line, "minidump ok=");
  p = AppendNumber(p, ok, 10);
  p = AppendText(p, " type=");
  p = AppendNumber(p, type, 16);
  p = AppendText(p, " size=");
  p = AppendNumber(p, size, 10);
  p = AppendText(p, " us=");
  p = AppendNumber(p, us, 10);
  *p++ = '\n';
  (void)!write(2, line, static_cast<size_t>(p - line));
  _exit(ok ? 0 : 3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    static const char kUsage[] = "usage: minidump_crash_probe <dump path> [options]\n";
    (void)!write(2, kUsage, sizeof kUsage - 1);
    return 2;
  }
  g_dumpPath = argv[1];
  size_t allocMib = 0;
  int threads = 2;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--type") == 0 && i + 1 < argc) {
      g_dumpType = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16));
    } else if (std::strcmp(argv[i], "--alloc-mib") == 0 && i + 1 < argc) {
      allocMib = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--fail-first") == 0) {
      g_failFirst = true;
    } else {
      return 2;
    }
  }
  if (!qvex::crash::PrepareMinidump(&g_reserve)) return 4;

  static std::vector<uint8_t> stack(64 * 1024);
  stack_t ss{};
  ss.ss_sp = stack.data();
  ss.ss_size = stack.size();
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnCrash;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);

  // Memory that is not a stack, not a module and not the heap's first pages: it only shows up
  // in the dump with the PrivateReadWriteMemory bit. Pseudo-random, so nothing squeezes it.
  std::vector<uint64_t> busy(allocMib * (1 << 20) / sizeof(uint64_t));
  uint64_t x = 0x9E3779B97F4A7C15;
  for (uint64_t& w : busy) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    w = x;
  }

  int blocker[2];
  if (pipe(blocker) != 0) return 4;
  std::vector<std::thread> waiting;
  for (int i = 0; i < threads; ++i) {
    waiting.emplace_back([fd = blocker[0]] {
      char c;
      (void)!read(fd, &c, 1);
    });
  }
  usleep(20000);  // lets them reach the read

  crash_probe::OuterCaller(nullptr);
  return 1;  // not reached
}
