// The wide printf calls that differ between platforms, for format.cpp only.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace qvex::detail {

// Formats into `buf` of `size` (at least 1) wchar_t units with the platform's bounded wide
// printf. Returns its result: the length when the text fits, else negative; the buffer may then
// hold the cut text unterminated.
int WidePrintf(wchar_t* buf, size_t size, const wchar_t* fmt, va_list ap);

// The length the formatted text needs without its terminator, or -1 on a formatting error.
int WidePrintfLength(const wchar_t* fmt, va_list ap);

}  // namespace qvex::detail
