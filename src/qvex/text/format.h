// printf-style formatting into buffers the caller sizes.
//
// A text longer than the buffer is cut after size - 1 units and always terminated; a formatting
// error leaves a terminated, possibly empty text. Narrow formats read "%s" as a narrow text. Wide
// formats follow the platform's wide printf: on Windows "%s" is a wide text (the Microsoft
// runtime's reading, which the program's wide messages are written for); elsewhere use "%ls".
#pragma once

#include <cstdarg>
#include <cstdint>

#include "qvex/native_text.h"

namespace qvex {

// Formats into `buf` of `size` bytes and returns the length stored. With no buffer and size 0
// it returns the length the whole text needs, without its terminator (0 on a formatting error).
int32_t FormatBounded(char* buf, int32_t size, const char* fmt, ...);
int32_t FormatBoundedV(char* buf, int32_t size, const char* fmt, va_list ap);

// The wide twins of FormatBounded and FormatBoundedV; sizes and results count wchar_t units.
int32_t FormatBoundedW(wchar_t* buf, int32_t size, const wchar_t* fmt, ...);
int32_t FormatBoundedWV(wchar_t* buf, int32_t size, const wchar_t* fmt, va_list ap);

// FormatBoundedV or FormatBoundedWV, whichever fits the native character type.
inline int32_t FormatBoundedNV(char* buf, int32_t size, const char* fmt, va_list ap) {
  return FormatBoundedV(buf, size, fmt, ap);
}
inline int32_t FormatBoundedNV(wchar_t* buf, int32_t size, const wchar_t* fmt, va_list ap) {
  return FormatBoundedWV(buf, size, fmt, ap);
}

// FormatBounded or FormatBoundedW, whichever fits the native character type.
inline int32_t FormatBoundedN(NChar* buf, int32_t size, const NChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int32_t length = FormatBoundedNV(buf, size, fmt, ap);
  va_end(ap);
  return length;
}

}  // namespace qvex
