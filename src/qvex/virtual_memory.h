// Address space reserved at once and committed as it is needed.
//
// Error contract: failures return null or false and leave the error for LastSysError().
#pragma once

#include <cstddef>

namespace qvex {

// A large page: x86-64's, and most other systems'.
inline constexpr size_t kLargePage = size_t{2} << 20;

// Reserves `size` bytes of inaccessible address space, aligned at least to a page; from the size
// of a large page on (kLargePage), aligned to one.
void* ReserveAddressSpace(size_t size);

// Makes `size` bytes from `at` (inside a reservation, page-aligned) readable and writable.
bool CommitMemory(void* at, size_t size);

// Gives up the content of `size` committed bytes from `at` (the caller must not need it) and
// asks for large pages behind them where the system offers them without privileges: transparent
// huge pages on Linux, nothing on Windows, whose large pages need one. An unbuffered read into a
// large page reaches the device as one piece rather than as a list of small pages, which a
// virtual disk may map one by one. Each large page is backed whole at its first touch.
void UseLargePages(void* at, size_t size);

// Releases a whole reservation made by ReserveAddressSpace.
void ReleaseAddressSpace(void* base, size_t size);

}  // namespace qvex
