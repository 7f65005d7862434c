// Wildcard matching for search patterns.
#include "qvex/wildcard.h"

namespace qvex {

namespace {

// Length in code units of the character that starts at `s` (never 0 for a non-empty text).
[[maybe_unused]] size_t CharLength(const char* s) {
  const unsigned char c = static_cast<unsigned char>(s[0]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;  // not UTF-8: one byte
  }
  return n;
}

[[maybe_unused]] size_t CharLength(const wchar_t* s) {
  // A surrogate pair is one character.
  if constexpr (sizeof(wchar_t) == 2) {
    if (s[0] >= 0xD800 && s[0] <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) return 2;
  }
  return 1;
}

}  // namespace

bool HasWildcards(const NChar* pattern) {
  for (; *pattern; ++pattern) {
    if (*pattern == NT('*') || *pattern == NT('?')) return true;
  }
  return false;
}

bool MatchWildcard(const NChar* pattern, const NChar* name) {
  // Greedy matching with one backtrack point: the position after the last "*" and the name
  // position it was tried at. Linear in practice and never recursive, whatever the pattern.
  const NChar* starPattern = nullptr;
  const NChar* starName = nullptr;
  while (*name) {
    if (*pattern == NT('*')) {
      starPattern = ++pattern;
      starName = name;
      continue;
    }
    if (*pattern == NT('?')) {
      ++pattern;
      name += CharLength(name);
      continue;
    }
    if (*pattern && *pattern == *name) {
      ++pattern;
      ++name;
      continue;
    }
    if (!starPattern) return false;
    pattern = starPattern;
    starName += CharLength(starName);
    name = starName;
  }
  while (*pattern == NT('*')) ++pattern;
  return *pattern == 0;
}

}  // namespace qvex
