// POSIX body of virtual_memory.h: PROT_NONE address space, made accessible with mprotect.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "qvex/virtual_memory.h"

namespace qvex {

void* ReserveAddressSpace(size_t size) {
  // MAP_NORESERVE: untouched inaccessible pages must not count against the commit limit; the
  // commit happens in CommitMemory, where a refusal can still be reported.
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool CommitMemory(void* at, size_t size) {
  if (size == 0) return true;
  // Like VirtualAlloc(MEM_COMMIT), commit every page the range touches; mprotect wants a
  // page-aligned start.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(at) + size;
  return mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_WRITE) == 0;
}

void ReleaseAddressSpace(void* base, size_t size) {
  if (base) munmap(base, size);
}

}  // namespace qvex
