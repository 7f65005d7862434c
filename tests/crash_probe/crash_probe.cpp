// A test program that crashes on purpose, after installing the crash handler exactly as the
// program's entry does. Never installed; built unoptimised with symbols, so that a backtrace
// names each function on the way to the fault.
//
// Usage: crash_probe [--temp <folder>] [option <value>]... <fault> [argument]
//   --temp <folder>       Windows: runs the rest in a child whose TMP and TEMP are <folder> and
//                         prints its exit code as "probe exit=XXXXXXXX"
//   --alloc-mib           first fills n MiB of private memory as a heap holds it: addresses,
//                         small numbers, text and runs of zeros
//   --alloc-random-mib    the same amount of pseudo-random bytes, which nothing compresses
//   --fail-dumps <n>      Windows: the first n dump attempts fail (-1: all of them)
//   --log-wait-ms <n>     how long the crash waits for a crash log another crash holds
//   null-write            writes through a null pointer three calls deep
//   read-unmapped         reads a page that was just unmapped
//   illegal-instruction   executes ud2
//   divide-by-zero        an integer division by zero
//   stack-overflow        unbounded recursion
//   raise <n>             raises signal n (POSIX) or exception code n (Windows); 0x: hex
//   invalid-parameter     a runtime-library parameter fault (_FORTIFY_SOURCE's abort on Linux)
//   two-threads           two threads write through null pointers at the same moment
//   digest-lane           a null write inside a digest on a digest lane's thread, while the
//                         main thread waits for that digest
//   fault-in-handler      a null write whose crash handling itself faults after the header
//   fault-while-writing   a null write, and a second thread's while its entry is being written
//   parked-thread         a null write while another thread waits in the kernel with marked
//                         registers (Linux)
//   queued-lines <n>      holds n result-like lines back on standard output ("held back line
//                         000001" ...), as the program does for a pipe or a file, then a null
//                         write
//   install-time          no fault: prints "install_us=<n>", the microseconds the entry's start-up
//                         took beyond the hardening and the process initialisation, which run
//                         first: the crash handler's installation (bench/crash_startup_windows.sh)
//   upload <code>         no fault: Windows sends the crash files of an earlier crash as the
//                         report of exception <code> (hexadecimal), as the prompt step's Yes
//                         does (POSIX sends only the files a crash hands its report child)
// The report probe (crash_report_probe) is the same program with the report receiver on
// loopback as its crash-report server; the plain probe has none, so it never offers an upload.
// Before faulting it prints "probe ready" on standard error; the crash path's benchmark times
// from there to the end of the process. On Windows the crash folder is not shown but its view
// printed: "folder view: <folder>|<item>|<item>" on standard output.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "hash/digest_lanes.h"
#include "null_write.h"
#include "probe_faults.h"
#include "qvex/console.h"
#include "qvex/crash/exception_state.h"
#include "qvex/crash/prompt/crash_report_child.h"
#include "qvex/crash/upload/crash_upload.h"
#include "qvex/crash/upload/inet_exchange.h"
#include "qvex/process_start.h"

#ifndef SUMRIX_PROBE_REPORT_HOST
#define SUMRIX_PROBE_REPORT_HOST ""
#endif

namespace {

using crash_probe::OuterCaller;
using crash_probe::WriteThroughNull;

__attribute__((noinline)) void ExecuteIllegalInstruction() {
  asm volatile("ud2");
}

__attribute__((noinline)) int DivideByZero(int divisor) {
  volatile int d = divisor;
  return 1000 / d;
}

// Recurses until the stack runs out; the limit only keeps the compiler from calling it endless.
__attribute__((noinline)) int Recurse(int depth, int limit) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return (depth < limit ? Recurse(depth + 1, limit) : 0) + frame[0];
}

// Two threads released together, each to write through null.
__attribute__((noinline)) void FaultOnTwoThreads() {
  std::atomic<int> ready{0};
  auto fault = [&ready] {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    OuterCaller(nullptr);
  };
  std::thread first(fault), second(fault);
  first.join();
  second.join();
}

// The hashing job's digest threads: a block handed to a lane faults inside its digest.
__attribute__((noinline)) void FaultInDigestLane() {
  sumrix::hash::testing::SetLaneDigestHook([](const uint8_t*, uint32_t) { OuterCaller(nullptr); });
  sumrix::hash::DigestLanes lanes(1);
  if (lanes.Start(2, 2) == 0) return;
  const int32_t lane = lanes.Take();
  if (!lanes.Hasher(lane).Init(sumrix::hash::HashAlgo::sha256)) return;
  static const uint8_t block[64] = {};
  lanes.Feed(lane, 0, block, sizeof block);
  // Not Drain, which would digest the block here when no thread has taken it yet.
  while (!lanes.SlotFree(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FaultInHandler() {
  WriteThroughNull(nullptr);
}

// fault-while-writing: the work hook lets a second thread fault while the first thread's entry is
// being written, and gives it time to; the second must wait for the crash files.
std::atomic<bool> secondMayFault{false};

void LetTheSecondThreadFault() {
  secondMayFault.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

__attribute__((noinline)) void FaultWhileWriting() {
  std::thread second([] {
    while (!secondMayFault.load()) std::this_thread::yield();
    OuterCaller(nullptr);
  });
  qvex::crash::testing::SetCrashWorkHook(LetTheSecondThreadFault);
  OuterCaller(nullptr);
  second.join();
}

// queued-lines: the lines wait in standard output's batch when the fault comes.
__attribute__((noinline)) void QueueLinesAndFault(unsigned long count) {
  for (unsigned long i = 1; i <= count; ++i) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "held back line %06lu\n", i);
    qvex::NChar line[32];
    for (int k = 0; k <= n; ++k) line[k] = static_cast<qvex::NChar>(text[k]);
    qvex::QueueStdout(line, static_cast<size_t>(n));
  }
  OuterCaller(nullptr);
}

// install-time: the start-up's steps after the hardening and the process initialisation, timed.
int PrintInstallTime() {
  qvex::THardenLibraryLoading();
  qvex::TInitProcess();
  const auto start = std::chrono::steady_clock::now();
  sumrix::app::RunStartup(SUMRIX_PROBE_REPORT_HOST);
  const auto took = std::chrono::steady_clock::now() - start;
  char line[64];
  std::snprintf(
      line, sizeof line, "install_us=%lld\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  crash_probe::WriteOut(line);
  return 0;
}

int Usage() {
  std::fputs("usage: crash_probe [--temp <folder>] [option <value>]... <fault> [argument]\n",
             stderr);
  return 2;
}

// Memory that only a dump of all private memory holds: like a heap's words, or pseudo-random.
std::vector<uint64_t> FillPrivateMemory(size_t mib, bool random) {
  std::vector<uint64_t> busy(mib * (1 << 20) / sizeof(uint64_t));
  const auto base = reinterpret_cast<uint64_t>(busy.data());
  uint64_t x = 0x9E3779B97F4A7C15;
  for (size_t i = 0; i < busy.size(); ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    if (random) {
      busy[i] = x;
      continue;
    }
    switch (x % 8) {
      case 0:
      case 1:
        busy[i] = base + (x >> 40) * 16;  // an address into the heap
        break;
      case 2:
        busy[i] = (x >> 32) % 1000;  // a count or an index
        break;
      case 3:
        busy[i] = 0x20676E6968746F6E;  // "nothing " as text
        break;
      case 4:
        busy[i] = x;
        break;
      default:
        i += (x >> 32) % 32;  // a run of zeros
        break;
    }
  }
  return busy;
}

}  // namespace

namespace {

// The report probe trusts the tests' own certificate authority, which the tests write where its
// build said, in place of the system's (POSIX; Windows keeps the system's store).
void UseProbeTrust() {
#ifdef SUMRIX_PROBE_TRUST_FILE
  qvex::crash::testing::SetInetTrustFile(SUMRIX_PROBE_TRUST_FILE);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  UseProbeTrust();
  crash_probe::RecordFolderViews();
  if (qvex::crash::IsCrashReportChild(argc, argv)) {
    return sumrix::app::RunCrashReportChild(argc, argv, SUMRIX_PROBE_REPORT_HOST);
  }
  if (argc > 3 && std::strcmp(argv[1], "--temp") == 0) {
    return crash_probe::RunInTempFolder(argv[2], 3, argc, argv);
  }
  int first = 1;
  size_t allocMib = 0;
  bool random = false;
  // Options, each with its value, before the fault.
  for (; argc > first + 2 && std::strncmp(argv[first], "--", 2) == 0; first += 2) {
    const char* option = argv[first];
    const char* value = argv[first + 1];
    if (std::strcmp(option, "--alloc-mib") == 0 || std::strcmp(option, "--alloc-random-mib") == 0) {
      random = std::strcmp(option, "--alloc-random-mib") == 0;
      allocMib = std::strtoul(value, nullptr, 10);
    } else if (std::strcmp(option, "--log-wait-ms") == 0) {
      qvex::crash::testing::SetCrashLogWait(
          static_cast<uint32_t>(std::strtoul(value, nullptr, 10)));
    } else if (std::strcmp(option, "--fail-dumps") != 0 ||
               !crash_probe::FailDumpAttempts(std::atoi(value))) {
      return Usage();
    }
  }
  if (argc <= first) return Usage();
  if (std::strcmp(argv[first], "install-time") == 0) return PrintInstallTime();
  sumrix::app::RunStartup(SUMRIX_PROBE_REPORT_HOST);
  const std::string fault = argv[first];
  const char* argument = argc > first + 1 ? argv[first + 1] : nullptr;
  const std::vector<uint64_t> busy = FillPrivateMemory(allocMib, random);
  std::fputs("probe ready\n", stderr);
  std::fflush(stderr);

  if (fault == "null-write") {
    OuterCaller(nullptr);
  } else if (fault == "read-unmapped") {
    crash_probe::ReadUnmapped();
  } else if (fault == "illegal-instruction") {
    ExecuteIllegalInstruction();
  } else if (fault == "divide-by-zero") {
    return DivideByZero(0);
  } else if (fault == "stack-overflow") {
    return Recurse(0, INT32_MAX);
  } else if (fault == "raise" && argument != nullptr) {
    crash_probe::RaiseChosen(std::strtoul(argument, nullptr, 0));
  } else if (fault == "invalid-parameter") {
    crash_probe::PassInvalidParameter("a text much longer than eight bytes");
  } else if (fault == "two-threads") {
    FaultOnTwoThreads();
  } else if (fault == "digest-lane") {
    FaultInDigestLane();
  } else if (fault == "fault-while-writing") {
    FaultWhileWriting();
  } else if (fault == "parked-thread") {
    crash_probe::ParkMarkedThread();
    OuterCaller(nullptr);
  } else if (fault == "queued-lines" && argument != nullptr) {
    QueueLinesAndFault(std::strtoul(argument, nullptr, 10));
  } else if (fault == "upload" && argument != nullptr) {
    qvex::crash::UploadCrashReport(static_cast<uint32_t>(std::strtoul(argument, nullptr, 16)));
    return 0;
  } else if (fault == "fault-in-handler") {
    qvex::crash::testing::SetCrashWorkHook(FaultInHandler);
    OuterCaller(nullptr);
  } else {
    return Usage();
  }
  std::fputs("probe survived its fault\n", stderr);
  return 3;
}
