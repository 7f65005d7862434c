// Linux faults of the crash probe. Compiled optimised with _FORTIFY_SOURCE, whose checks only
// exist in optimised code.
#include <signal.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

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

}  // namespace crash_probe
