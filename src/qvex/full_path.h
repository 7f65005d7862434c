// Turning an operand into the full path the walk works on.
//
// Error contract: failures return 0 (or false) and leave the error for LastSysError().
#pragma once

#include <cstdint>

#include "qvex/native_text.h"

namespace qvex {

// Writes the full form of `path` into `buffer` (room for `capacity` characters with the
// terminator) and returns its length, or 0. `*filePart` receives the index at which the last
// component starts, or -1 when the full path ends in a separator. On POSIX the path is made
// absolute lexically: the current directory joined, "." and ".." folded, links not resolved.
uint32_t FullPathName(const NChar* path, NChar* buffer, uint32_t capacity, int32_t* filePart);

// Gives a full path the platform's long-path form in place (the buffer has room for 6 more
// characters) and returns the display offset: how many leading characters messages skip.
int32_t PrefixLongPath(NChar* path);

enum class PathKind { kMissing, kDirectory, kOther };

// What `path` names, following links. kMissing leaves the error for LastSysError().
PathKind QueryPathKind(const NChar* path);

}  // namespace qvex
