// Directories reached by paths of any length.
//
// The system takes at most PATH_MAX bytes of path in one call, while a walk goes as deep as its
// path buffer: a longer path is opened a run of whole components at a time, each run relative to
// the directory the one before reached.
#pragma once

#include <fcntl.h>

#include <cstddef>

namespace qvex {

// Flags of a descriptor that only reaches the entries below it (openat, fstatat) and tells its
// directory's identity (fstat); it needs no read permission on the directory.
#if defined(O_PATH)
inline constexpr int kDirLookup = O_PATH;
#else
inline constexpr int kDirLookup = O_RDONLY;
#endif

// Opens the directory that the first `length` bytes of `path` name, relative to `base` (a
// directory descriptor or AT_FDCWD) unless the path is absolute, with `flags` plus O_DIRECTORY and
// O_CLOEXEC. Returns the descriptor, or -1 with errno set.
int OpenDirAt(int base, const char* path, size_t length, int flags);

}  // namespace qvex
