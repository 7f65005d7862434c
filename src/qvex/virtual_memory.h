// Address space reserved at once and committed as it is needed.
//
// Error contract: failures return null or false and leave the error for LastSysError().
#pragma once

#include <cstddef>

namespace qvex {

// Reserves `size` bytes of inaccessible address space, aligned at least to a page.
void* ReserveAddressSpace(size_t size);

// Makes `size` bytes from `at` (inside a reservation, page-aligned) readable and writable.
bool CommitMemory(void* at, size_t size);

// Releases a whole reservation made by ReserveAddressSpace.
void ReleaseAddressSpace(void* base, size_t size);

}  // namespace qvex
