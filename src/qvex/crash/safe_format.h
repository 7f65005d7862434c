// printf-style formatting for the crash path: no heap, no locale, no stdio, no locks.
//
// Crash-context rules, for this header and every other one in qvex/crash: a function marked
// "crash-safe" may run inside a signal handler or an unhandled-exception filter. It allocates
// nothing, takes no lock, reads no global state that may change, calls nothing outside the
// program and touches only the memory its caller hands it. Functions marked "normal context" may
// allocate or call the system and run at installation or after the crash path has ended.
//
// Conversions understood: %d %i %u %x %X %c %s %p %%, with the flags '-' and '0', a width and
// a precision (each a number or '*'), and the length modifiers h, hh, l, ll, z and j.
// "%p" prints a pointer as upper-case hexadecimal of the pointer's full width (8 digits in a
// 32-bit build, 16 in a 64-bit one), without a prefix. A null "%s" prints "(null)". Anything
// else is copied as it stands and takes no argument.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace qvex::crash {

// Formats into `buf` of `size` bytes, cut after size - 1 bytes and always terminated; returns
// the length stored. size <= 0 or a null buffer stores nothing and returns 0. Crash-safe.
int32_t SafeFormat(char* buf, int32_t size, const char* fmt, ...)
    __attribute__((format(gnu_printf, 3, 4)));
int32_t SafeFormatV(char* buf, int32_t size, const char* fmt, va_list ap);

// A text that grows inside a caller's fixed buffer: every append is cut at the buffer's end and
// the text stays terminated. Crash-safe.
class SafeText {
 public:
  // `storage` holds `capacity` bytes, the terminator included; capacity must be at least 1.
  SafeText(char* storage, int32_t capacity) : data_(storage), capacity_(capacity) { Clear(); }

  void Clear() {
    length_ = 0;
    data_[0] = 0;
  }
  // Appends the first `length` bytes of `text` (a negative length: up to its terminator).
  void Append(const char* text, int32_t length = -1);
  // Appends a formatted text.
  void Format(const char* fmt, ...) __attribute__((format(gnu_printf, 2, 3)));
  // Appends a formatted text, but into at most the first `limit` bytes of the buffer.
  void FormatWithin(int32_t limit, const char* fmt, ...) __attribute__((format(gnu_printf, 3, 4)));
  // Cuts the text back to `length` bytes (no-op when it is shorter already).
  void Truncate(int32_t length);

  const char* data() const { return data_; }
  int32_t length() const { return length_; }
  int32_t capacity() const { return capacity_; }

 private:
  char* data_;
  int32_t capacity_;
  int32_t length_ = 0;
};

}  // namespace qvex::crash
