// The forms of a Windows full path: its long-path prefix, as an in-place rewrite of the text, and
// the length of its root.
//
// Kept free of system calls and generic in the character type, so that their rules are tested on
// every build with table rows, while only the Windows build puts them to use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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

// The length of the root of the full path `path`, its backslash included, or 0 when it has none:
//   C:\dir                  -> 3  (C:\)
//   \\?\C:\dir              -> 7  (\\?\C:\)
//   \\server\share\dir      -> 15 (\\server\share\)
//   \\?\UNC\server\share    -> all of it: a share named without its backslash is its own root
// Relative paths, a bare drive ("C:") and a UNC path without a server or share name have none.
template <class C>
size_t RootLength(std::basic_string_view<C> path) {
  auto startsWith = [&](std::string_view prefix) {
    if (path.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (path[i] != C(prefix[i])) return false;
    }
    return true;
  };
  size_t at = 0;
  bool unc = false;
  if (startsWith("\\\\?\\UNC\\")) {
    at = 8;
    unc = true;
  } else if (startsWith("\\\\?\\")) {
    at = 4;
  } else if (startsWith("\\\\")) {
    at = 2;
    unc = true;
  }
  if (!unc) {
    return path.size() >= at + 3 && path[at + 1] == C(':') && path[at + 2] == C('\\') ? at + 3 : 0;
  }
  const size_t server = path.find(C('\\'), at);
  if (server == path.npos || server == at) return 0;
  const size_t share = path.find(C('\\'), server + 1);
  if (share == server + 1) return 0;
  return share == path.npos ? path.size() : share + 1;
}

}  // namespace qvex
