// Windows body of virtual_memory.h: VirtualAlloc reserve and commit, VirtualFree release.
#include <windows.h>

#include "qvex/virtual_memory.h"

namespace qvex {

void* ReserveAddressSpace(size_t size) {
  // A reservation starts on the allocation granularity (64 KiB), far more than the sector
  // alignment that unbuffered reads ask of their buffers.
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_READWRITE);
}

bool CommitMemory(void* at, size_t size) {
  if (size == 0) return true;  // VirtualAlloc would refuse a size of 0
  // The system commits every page the range touches, so `at` need not be page-aligned here.
  return VirtualAlloc(at, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void UseLargePages(void*, size_t) {
  // Large pages need SeLockMemoryPrivilege, which a user's process does not hold; the content
  // stays, which no caller minds.
}

void ReleaseAddressSpace(void* base, size_t) {
  // MEM_RELEASE takes the whole reservation and insists on a size of 0.
  if (base) VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace qvex
