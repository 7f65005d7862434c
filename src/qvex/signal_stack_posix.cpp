// POSIX body of signal_stack_posix.h: sigaltstack over an anonymous mapping with a guard page.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "qvex/signal_stack_posix.h"

namespace qvex {
namespace {

size_t PageSize() {
  const long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

}  // namespace

bool UseSignalStack(void* memory) {
  stack_t ss{};
  ss.ss_sp = memory;
  ss.ss_size = kSignalStackBytes;
  return sigaltstack(&ss, nullptr) == 0;
}

ScopedSignalStack::ScopedSignalStack() {
  // The guard page below turns an overrun of the handler into a fault the kernel cannot deliver,
  // which ends the process, instead of a write into whatever lies below.
  const size_t guard = PageSize();
  void* p = mmap(nullptr, guard + kSignalStackBytes, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  mprotect(p, guard, PROT_NONE);
  if (!UseSignalStack(static_cast<char*>(p) + guard)) {
    munmap(p, guard + kSignalStackBytes);
    return;
  }
  mapping_ = p;
}

ScopedSignalStack::~ScopedSignalStack() {
  if (mapping_ == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(mapping_, PageSize() + kSignalStackBytes);
}

}  // namespace qvex
