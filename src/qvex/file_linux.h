// What file_linux.cpp's opens are made of, for readers that start opens of their own.
#pragma once

namespace qvex {

// The openat flags OpenForRead uses: read-only, non-blocking, no controlling terminal, closed on
// exec, and O_DIRECT unless `useCache`. A file system that refuses O_DIRECT answers EINVAL; the
// file is then opened through the cache (OpenForRead with useCache).
int OpenFlagsForRead(bool useCache);

}  // namespace qvex
