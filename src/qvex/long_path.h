// The long-path prefix of a Windows full path, as an in-place rewrite of the text.
//
// Kept free of system calls and generic in the character type, so that its rules are tested on
// every build with table rows, while only the Windows build puts it to use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvex {

// Gives the full path in `path` the prefix that lifts the classic 260-character limit, in place,
// and returns the display offset: the number of leading characters messages skip so that the
// path is shown as the user knows it. The buffer needs room for 6 more characters.
//   C:\dir            -> \\?\C:\dir             offset 4 (shown as C:\dir)
//   \\server\share    -> \\?\UNC\server\share   offset 7 (shown as \server\share)
//   \\?\C:\dir        unchanged                 offset 0
//   \\.\device        unchanged                 offset 0
template <class C>
int32_t AddLongPathPrefix(C* path) {
  auto isSep = [](C c) { return c == C('\\'); };  // full paths come with backslashes only
  // A path in the "\\?\" or "\\.\" namespace is already a device path: a prefix in front of it
  // would make it name something else (the system does not fold "\\?\UNC\." into "\\.").
  if (isSep(path[0]) && isSep(path[1]) && (path[2] == C('?') || path[2] == C('.')) &&
      isSep(path[3])) {
    return 0;
  }
  size_t length = 0;
  while (path[length]) ++length;
  // Moves the text and its terminator `by` characters to the right, from the end.
  auto shiftRight = [&](size_t by) {
    for (size_t i = length + 1; i-- > 0;) path[i + by] = path[i];
  };
  if (isSep(path[0])) {
    // UNC: "\\?\UNC" is written over the first of the two leading separators.
    shiftRight(6);
    const char prefix[] = "\\\\?\\UNC";
    for (int i = 0; i < 7; ++i) path[i] = C(prefix[i]);
    return 7;
  }
  shiftRight(4);
  const char prefix[] = "\\\\?\\";
  for (int i = 0; i < 4; ++i) path[i] = C(prefix[i]);
  return 4;
}

}  // namespace qvex
