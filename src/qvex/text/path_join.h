// Bounded copy and directory + name join, for any character type.
//
// The join takes the separator as a value so that the Windows rules (backslash only) and the
// POSIX rules ('/') are the same code and both testable on any host. For character types wider
// than a byte a trailing high surrogate of the directory is dropped, since it is half of a
// character cut off; narrow POSIX paths are raw bytes and are kept as they are.
#pragma once

#include <cstdint>
#include <type_traits>

#include "qvex/native_text.h"

namespace qvex {

// Copies at most n - 1 characters of `src`, stopping at its terminator, and terminates them.
// Returns the characters copied; with n <= 0 nothing is written and 0 is returned. A null
// source copies as empty.
template <class C>
int32_t CopyBoundedW(C* dst, std::type_identity_t<const C*> src, int32_t n) {
  if (n <= 0) return 0;
  int32_t copied = 0;
  if (src != nullptr) {
    while (copied < n - 1 && src[copied] != 0) {
      dst[copied] = src[copied];
      ++copied;
    }
  }
  dst[copied] = 0;
  return copied;
}

// Joins `dir`, one `separator` (unless dir is empty or already ends in it) and `name` into
// `dst`, and returns the length. A null `dir`, or `dst` itself, means the text already in dst.
// The caller sizes dst for dir, separator, name and terminator.
template <class C>
int32_t JoinPath(C* dst, std::type_identity_t<const C*> dir, std::type_identity_t<const C*> name,
                 std::type_identity_t<C> separator) {
  int32_t length = 0;
  if (dir == nullptr || dir == dst) {
    while (dst[length] != 0) ++length;
  } else {
    length = CopyBoundedW(dst, dir, INT32_MAX);
    if constexpr (sizeof(C) > 1) {
      const auto last = length > 0 ? static_cast<uint32_t>(dst[length - 1]) : 0u;
      if (last >= 0xD800 && last <= 0xDBFF) dst[--length] = 0;
    }
  }
  if (length > 0 && dst[length - 1] != separator) dst[length++] = separator;
  return length + CopyBoundedW(dst + length, name, INT32_MAX - length);
}

// JoinPath with this platform's separator.
inline int32_t JoinPath(NChar* dst, const NChar* dir, const NChar* name) {
  return JoinPath(dst, dir, name, kPathSep);
}

}  // namespace qvex
