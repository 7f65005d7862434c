/*
 * Builds each result as a new[] text and hands it to its operation's ring, which owns it from then
 * on.
 */
#include "qvex/text/temp_text.h"

#include <cstdarg>
#include <cstring>

#include "qvex/text/format.h"

namespace qvex {
namespace {

constexpr int32_t kFormatTempBytes = 4096;

// Constant-initialised, so usable from constructors of other files' globals.
detail::TextRing<char, kFormatTempSlots> formatRing;
detail::TextRing<char16_t, kConvertTempSlots> utf16Ring;
detail::TextRing<char, kConvertTempSlots> utf8Ring;

}  // namespace

const char* FormatTemp(const char* fmt, ...) {
  char buf[kFormatTempBytes];
  va_list ap;
  va_start(ap, fmt);
  const int32_t length = FormatBoundedV(buf, kFormatTempBytes, fmt, ap);
  va_end(ap);
  // The slot keeps only what the text needs: "abc" takes 4 bytes, not 4,096.
  char* text = new char[length + 1];
  memcpy(text, buf, length);
  text[length] = 0;
  return formatRing.Put(text);
}

const char* Utf16ToUtf8Temp(const char16_t* src) {
  // A null from the Dup is stored and returned too, and still releases the slot's old text.
  return utf8Ring.Put(Utf16ToUtf8Dup(src));
}

const char16_t* Utf8ToUtf16Temp(const char* src) {
  return utf16Ring.Put(Utf8ToUtf16Dup(src));
}

}  // namespace qvex
