// The program's native character type.
//
// Windows keeps paths and messages in UTF-16 (wchar_t); POSIX keeps them as the bytes the file
// system gives (char, UTF-8 by convention, but any byte sequence survives). Message formats are
// written once with NT("...") and used in the native type: "%s" in a native format always takes a
// native text, because the Windows runtime's wide printf family reads "%s" as a wide text.
#pragma once

#include <cstddef>

namespace qvex {

#if defined(_WIN32)
using NChar = wchar_t;
#define QVEX_NT_(s) L##s
#define NSEP L"\\"
inline constexpr NChar kPathSep = L'\\';
#else
using NChar = char;
#define QVEX_NT_(s) s
#define NSEP "/"
inline constexpr NChar kPathSep = '/';
#endif

// A native literal: NT("abc") is L"abc" on Windows and "abc" elsewhere.
#define NT(s) QVEX_NT_(s)

// Length of a terminated native text.
inline size_t NLen(const NChar* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace qvex
