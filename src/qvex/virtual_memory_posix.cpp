// POSIX body of virtual_memory.h: PROT_NONE address space, made accessible with mprotect.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "qvex/virtual_memory.h"

namespace qvex {

namespace {

void* MapInaccessible(size_t size) {
  // MAP_NORESERVE: untouched inaccessible pages must not count against the commit limit; the
  // commit happens in CommitMemory, where a refusal can still be reported.
  void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* ReserveAddressSpace(size_t size) {
  if (size < kLargePage) return MapInaccessible(size);
  // So that large pages can back it from its first byte, a larger range is mapped and its ends
  // beyond the boundaries given back.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t length = (size + page - 1) & ~(page - 1);
  void* mapped = MapInaccessible(length + kLargePage);
  if (!mapped) return nullptr;
  const uintptr_t first = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t start = (first + kLargePage - 1) & ~(kLargePage - 1);
  if (start > first) munmap(mapped, start - first);
  const uintptr_t tail = (first + length + kLargePage) - (start + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(start + length), tail);
  return reinterpret_cast<void*>(start);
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

void UseLargePages(void* at, size_t size) {
  // The small pages behind the range go first: a range already backed keeps its small pages.
  // Either call may be refused (no transparent huge pages, an old kernel): small pages serve as
  // well, only slower.
  madvise(at, size, MADV_DONTNEED);
  madvise(at, size, MADV_HUGEPAGE);
}

void ReleaseAddressSpace(void* base, size_t size) {
  if (base) munmap(base, size);
}

}  // namespace qvex
