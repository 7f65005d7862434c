// printf formats for the Microsoft C runtime of Windows 5.1 (msvcrt.dll), which predates C99's
// "ll" length modifier: it reads "%lld" as "%ld", takes 32 bits of a 64-bit argument and shifts
// every argument after it. It knows the same size as "I64".
#pragma once

#include <cstddef>

namespace qvex {

// Copies the wide printf format `format` into `out` (room for `size` units with the terminator)
// with the length modifier of every conversion that has "ll" written as "I64"; everything else,
// "%%" included, is copied as it is. Returns the length of the whole rewritten format, as
// snprintf does: it is complete in `out` only when the result is below `size`.
size_t ToMsvcrtFormat(const wchar_t* format, wchar_t* out, size_t size);

}  // namespace qvex
