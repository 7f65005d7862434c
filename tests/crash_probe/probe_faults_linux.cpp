// Linux faults of the crash probe. Compiled optimised with _FORTIFY_SOURCE, whose checks only
// exist in optimised code.
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "probe_faults.h"

namespace crash_probe {

void ReadUnmapped() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(page, 4096);
  (void)*static_cast<volatile int*>(page);
}

void RaiseChosen(unsigned long code) {
  raise(static_cast<int>(code));
}

__attribute__((noinline)) void PassInvalidParameter(const char* text) {
  char small[8];
  // The size of `small` is known here, the length of `text` is not: __strcpy_chk checks it at
  // run time and aborts.
  std::strcpy(small, text);
  asm volatile("" : : "r"(small) : "memory");
}

int RunInTempFolder(const char*, int, int, char**) {
  return 2;
}

void WriteOut(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

bool FailDumpAttempts(int) {
  return false;
}

void RecordFolderViews() {}

namespace {

std::atomic<bool> parked{false};

// Loops in pause(2) with the marked values in two callee-saved registers, which a dump of the
// other threads' registers must show.
__attribute__((noinline)) void WaitWithMarkedRegisters() {
  parked.store(true);
  asm volatile(
      "movabs %0, %%r12\n\t"
      "movabs %1, %%r13\n\t"
      "1:\n\t"
      "mov $34, %%eax\n\t"  // SYS_pause
      "syscall\n\t"
      "jmp 1b\n\t"
      :
      : "i"(kParkedR12), "i"(kParkedR13)
      : "rax", "rcx", "r11", "r12", "r13", "memory");
}

}  // namespace

void ParkMarkedThread() {
  std::thread(WaitWithMarkedRegisters).detach();
  while (!parked.load()) std::this_thread::yield();
  // Time to reach the system call.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace crash_probe
