// Escaping of lines that hold control characters.
#include "qvex/text/line_escape.h"

#include <cstdint>

namespace qvex {

namespace {

// How many units at `text[i]` form one control character (0: none there). In UTF-8 the C1
// controls are C2 80-C2 9F and U+2028/U+2029 are E2 80 A8/A9; C2 and E2 only ever lead a
// sequence, so a match needs no look behind.
template <class C>
size_t ControlAt(const C* text, size_t i, size_t length) {
  const uint32_t c = static_cast<uint32_t>(text[i]) & (sizeof(C) == 1 ? 0xFFu : 0xFFFFFFFFu);
  if (c < 0x20 || c == 0x7F) return 1;
  if constexpr (sizeof(C) == 1) {
    const auto at = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
    if (c == 0xC2 && i + 1 < length && at(1) >= 0x80 && at(1) <= 0x9F) return 2;
    if (c == 0xE2 && i + 2 < length && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9)) {
      return 3;
    }
    return 0;
  } else {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ? 1 : 0;
  }
}

template <class C>
void AppendHexByte(std::basic_string<C>& out, uint32_t byte) {
  static const char kDigits[] = "0123456789abcdef";
  out += C('\\');
  out += C('x');
  out += C(kDigits[byte >> 4]);
  out += C(kDigits[byte & 15]);
}

// The UTF-8 bytes of a code point below U+10000, each as "\xHH".
template <class C>
void AppendUtf8Escape(std::basic_string<C>& out, uint32_t c) {
  if (c < 0x80) {
    AppendHexByte(out, c);
  } else if (c < 0x800) {
    AppendHexByte(out, 0xC0 | (c >> 6));
    AppendHexByte(out, 0x80 | (c & 0x3F));
  } else {
    AppendHexByte(out, 0xE0 | (c >> 12));
    AppendHexByte(out, 0x80 | ((c >> 6) & 0x3F));
    AppendHexByte(out, 0x80 | (c & 0x3F));
  }
}

}  // namespace

template <class C>
bool HasControlChar(const C* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (ControlAt(text, i, length) != 0) return true;
  }
  return false;
}

template <class C>
std::basic_string<C> EscapeLine(const C* text, size_t length) {
  std::basic_string<C> out;
  out.reserve(length + length / 4 + 8);
  out += C('\\');
  for (size_t i = 0; i < length;) {
    const size_t units = ControlAt(text, i, length);
    if (units == 0) {
      if (text[i] == C('\\')) out += C('\\');
      out += text[i++];
      continue;
    }
    const uint32_t c = static_cast<uint32_t>(text[i]);
    if (c == '\n') {
      out += C('\\');
      out += C('n');
    } else if (c == '\r') {
      out += C('\\');
      out += C('r');
    } else if (c == '\t') {
      out += C('\\');
      out += C('t');
    } else if constexpr (sizeof(C) == 1) {
      // Narrow text is UTF-8 already: its bytes are the bytes shown.
      for (size_t k = 0; k < units; ++k) AppendHexByte(out, static_cast<uint8_t>(text[i + k]));
    } else {
      AppendUtf8Escape(out, c);
    }
    i += units;
  }
  return out;
}

template bool HasControlChar(const char*, size_t);
template bool HasControlChar(const char16_t*, size_t);
template bool HasControlChar(const wchar_t*, size_t);
template std::basic_string<char> EscapeLine(const char*, size_t);
template std::basic_string<char16_t> EscapeLine(const char16_t*, size_t);
template std::basic_string<wchar_t> EscapeLine(const wchar_t*, size_t);

}  // namespace qvex
