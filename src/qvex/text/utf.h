// Conversions between UTF-16 and UTF-8.
//
// The converter takes a terminated source and never rejects malformed input: a broken UTF-8
// sequence becomes one U+FFFD per maximal invalid subpart, and a lone surrogate in UTF-16 becomes
// U+FFFD, as the Windows UTF-8 code page does without flags. A text too long for its buffer is cut
// after the last whole character that fits (a surrogate pair is never split), and the buffer is
// always terminated. Texts from the Dup functions belong to the caller (release with delete[]).
//
// The core works on char16_t; where wchar_t is UTF-16 (Windows) the wchar_t overloads below
// forward to it, and elsewhere they are never viable.
#pragma once

#include <concepts>
#include <cstdint>

namespace qvex {

// wchar_t where it holds UTF-16 units.
template <class C>
concept Utf16Wchar = std::same_as<C, wchar_t> && sizeof(C) == 2;

// Converts `src` into `buf` of `size` bytes and returns the length stored, without the terminator.
// With size 0 nothing is written and the bytes needed with the terminator are returned (0 when
// `src` is null); a negative size, or no buffer with a positive size, returns 0.
int32_t Utf16ToUtf8(const char16_t* src, char* buf, int32_t size);

// The twin of Utf16ToUtf8 in the other direction; `size` and the result count char16_t units.
int32_t Utf8ToUtf16(const char* src, char16_t* buf, int32_t size);

// A new UTF-8 copy of `src`; a null source gives a new empty text. Null only when the length
// cannot be counted in 32 bits.
char* Utf16ToUtf8Dup(const char16_t* src);

// A new UTF-16 copy of `src`; a null source gives a new empty text. Null only when the length
// cannot be counted in 32 bits.
char16_t* Utf8ToUtf16Dup(const char* src);

namespace detail {

// Utf8ToUtf16Dup allocating units of type C, so that the caller's delete[] matches the type.
template <class C>
C* Utf8ToUtf16DupAs(const char* src) {
  static_assert(sizeof(C) == sizeof(char16_t));
  const int32_t needed = Utf8ToUtf16(src, nullptr, 0);  // with the terminator; 0 on failure
  if (needed == INT32_MAX) return nullptr;
  C* text = new C[needed + 1];
  Utf8ToUtf16(src, reinterpret_cast<char16_t*>(text), needed + 1);
  return text;
}

}  // namespace detail

template <Utf16Wchar C>
inline int32_t Utf16ToUtf8(const C* src, char* buf, int32_t size) {
  return Utf16ToUtf8(reinterpret_cast<const char16_t*>(src), buf, size);
}

template <Utf16Wchar C>
inline int32_t Utf8ToUtf16(const char* src, C* buf, int32_t size) {
  return Utf8ToUtf16(src, reinterpret_cast<char16_t*>(buf), size);
}

template <Utf16Wchar C>
inline char* Utf16ToUtf8Dup(const C* src) {
  return Utf16ToUtf8Dup(reinterpret_cast<const char16_t*>(src));
}

// Utf8ToUtf16Dup<wchar_t>(src): the copy as wchar_t, released with delete[] as wchar_t.
template <Utf16Wchar C>
inline C* Utf8ToUtf16Dup(const char* src) {
  return detail::Utf8ToUtf16DupAs<C>(src);
}

}  // namespace qvex
