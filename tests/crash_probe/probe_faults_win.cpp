// Windows faults of the crash probe.
#include <windows.h>

#include <cstdio>

#include "probe_faults.h"

namespace crash_probe {

void ReadUnmapped() {
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  VirtualFree(page, 0, MEM_RELEASE);
  (void)*static_cast<volatile int*>(page);
}

void RaiseChosen(unsigned long code) {
  RaiseException(static_cast<DWORD>(code), 0, 0, nullptr);
}

void PassInvalidParameter(const char* text) {
  // A null stream, hidden from the compiler: the runtime's parameter validation calls the
  // invalid-parameter handler.
  FILE* stream = nullptr;
  asm volatile("" : "+r"(stream));
  std::fputs(text, stream);
}

}  // namespace crash_probe
