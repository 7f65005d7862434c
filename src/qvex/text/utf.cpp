// UTF-16 <-> UTF-8 conversion with the replacement rules of the Windows UTF-8 code page, written
// out here so that every build converts the same way.
#include "qvex/text/utf.h"

#include <cstddef>

namespace qvex {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Reads the character at src[i] and moves i past it. A surrogate without its partner is
// replaced. The terminator reads as 0; the source is never read past it.
char32_t Decode(const char16_t* src, size_t& i) {
  const char32_t u = src[i++];
  if (IsHighSurrogate(u) && IsLowSurrogate(src[i])) {
    return 0x10000 + ((u - 0xD800) << 10) + (src[i++] - 0xDC00);
  }
  if (IsHighSurrogate(u) || IsLowSurrogate(u)) return kReplacement;
  return u;
}

// Reads the character at src[i] and moves i past it. Each maximal subpart of an ill-formed
// sequence becomes one U+FFFD and the byte that broke the sequence starts the next character, so
// a cut sequence never swallows the ASCII after it (nor the terminator). Overlong forms, encoded
// surrogates and values above U+10FFFF are ill-formed by the ranges of the second byte.
char32_t Decode(const char* src, size_t& i) {
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  const unsigned lead = s[i++];
  if (lead < 0x80) return lead;
  int more = 0;
  char32_t cp = 0;
  unsigned lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // below is overlong
    if (lead == 0xED) hi = 0x9F;  // above is a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // below is overlong
    if (lead == 0xF4) hi = 0x8F;  // above is past U+10FFFF
  } else {
    return kReplacement;
  }
  for (; more > 0; --more) {
    const unsigned next = s[i];
    if (next < lo || next > hi) return kReplacement;
    cp = (cp << 6) | (next & 0x3F);
    ++i;
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

int Encode(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

int Encode(char32_t cp, char16_t* out) {
  if (cp < 0x10000) {
    out[0] = static_cast<char16_t>(cp);
    return 1;
  }
  cp -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  return 2;
}

// Converts the terminated `src` together with its terminator. With room 0 it returns the units
// needed (0 when they do not fit a 32-bit count). Otherwise it writes whole characters while they
// fit in `room` units and returns the units written, or 0 when the terminator did not fit; then
// *stored holds the units of the whole characters written.
template <class In, class Out>
int32_t Transcode(const In* src, Out* dst, int32_t room, int32_t* stored) {
  *stored = 0;
  if (src == nullptr) return 0;
  int64_t total = 0;
  size_t i = 0;
  for (;;) {
    const char32_t cp = Decode(src, i);
    Out units[4];
    const int n = Encode(cp, units);
    if (room == 0) {
      if (total + n > INT32_MAX) return 0;
    } else {
      if (total + n > room) {
        *stored = static_cast<int32_t>(total);
        return 0;
      }
      for (int k = 0; k < n; ++k) dst[total + k] = units[k];
    }
    total += n;
    if (cp == 0) return static_cast<int32_t>(total);
  }
}

template <class In, class Out>
int32_t ConvertInto(const In* src, Out* buf, int32_t size) {
  if (size < 0) return 0;
  if (size >= 1 && buf != nullptr) buf[0] = 0;
  if (size == 1) return 0;
  int32_t stored = 0;
  if (size == 0) return Transcode(src, static_cast<Out*>(nullptr), 0, &stored);
  if (buf == nullptr) return 0;
  const int32_t written = Transcode(src, buf, size - 1, &stored);
  if (written > 0) return written - 1;
  // Cut: terminate right after the last whole character, so no stale unit of the buffer is
  // taken for text.
  buf[stored] = 0;
  return stored;
}

}  // namespace

int32_t Utf16ToUtf8(const char16_t* src, char* buf, int32_t size) {
  return ConvertInto(src, buf, size);
}

int32_t Utf8ToUtf16(const char* src, char16_t* buf, int32_t size) {
  return ConvertInto(src, buf, size);
}

char* Utf16ToUtf8Dup(const char16_t* src) {
  const int32_t needed = Utf16ToUtf8(src, nullptr, 0);  // with the terminator; 0 on failure
  if (needed == INT32_MAX) return nullptr;
  char* text = new char[needed + 1];
  Utf16ToUtf8(src, text, needed + 1);
  return text;
}

char16_t* Utf8ToUtf16Dup(const char* src) {
  return detail::Utf8ToUtf16DupAs<char16_t>(src);
}

}  // namespace qvex
