#include "qvex/text/format.h"

#include <cstdio>

#include "qvex/text/wide_printf.h"

namespace qvex {
namespace {

int PrintInto(char* buf, size_t size, const char* fmt, va_list ap) {
  return vsnprintf(buf, size, fmt, ap);
}
int PrintInto(wchar_t* buf, size_t size, const wchar_t* fmt, va_list ap) {
  return detail::WidePrintf(buf, size, fmt, ap);
}
int PrintLength(const char* fmt, va_list ap) {
  return vsnprintf(nullptr, 0, fmt, ap);
}
int PrintLength(const wchar_t* fmt, va_list ap) {
  return detail::WidePrintfLength(fmt, ap);
}

template <class C>
int32_t FormatInto(C* buf, int32_t size, const C* fmt, va_list ap) {
  if (buf == nullptr) {
    if (size != 0 || fmt == nullptr) return 0;
    const int needed = PrintLength(fmt, ap);
    return needed > 0 ? needed : 0;
  }
  if (size < 1) return 0;
  // Defined before the call: a formatter that fails early need not write anything.
  buf[0] = 0;
  if (fmt == nullptr) return 0;
  const int length = PrintInto(buf, static_cast<size_t>(size), fmt, ap);
  if (length > 0 && length < size) return length;
  // Cut, empty or failed: the runtimes differ in whether they terminate a cut text (the wide
  // ones may leave a full buffer unterminated), so terminate it here and count what is there.
  buf[size - 1] = 0;
  int32_t stored = 0;
  while (buf[stored] != 0) ++stored;
  return stored;
}

}  // namespace

int32_t FormatBoundedV(char* buf, int32_t size, const char* fmt, va_list ap) {
  return FormatInto(buf, size, fmt, ap);
}

int32_t FormatBounded(char* buf, int32_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int32_t length = FormatBoundedV(buf, size, fmt, ap);
  va_end(ap);
  return length;
}

int32_t FormatBoundedWV(wchar_t* buf, int32_t size, const wchar_t* fmt, va_list ap) {
  return FormatInto(buf, size, fmt, ap);
}

int32_t FormatBoundedW(wchar_t* buf, int32_t size, const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int32_t length = FormatBoundedWV(buf, size, fmt, ap);
  va_end(ap);
  return length;
}

}  // namespace qvex
