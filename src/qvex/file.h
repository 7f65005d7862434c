// Files opened for the read ring.
//
// Error contract: every call that fails returns false (or kInvalidFile) and leaves the system's
// error number for LastSysError(); out-values are defined only on success.
#pragma once

#include <cstdint>

#include "qvex/native_text.h"

namespace qvex {

#if defined(_WIN32)
using FileHandle = void*;  // HANDLE
inline const FileHandle kInvalidFile = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
#else
using FileHandle = int;
inline constexpr FileHandle kInvalidFile = -1;
#endif

// Opens an existing file for overlapped reads, bypassing the system file cache unless
// `useCache`. Other readers are allowed while it is open.
FileHandle OpenForRead(const NChar* path, bool useCache);

// The file's size in bytes.
bool GetFileSize64(FileHandle file, uint64_t* size);

// When `file` lies on a file system whose sizes say nothing of a file's length (procfs, sysfs and
// the like report 0 or a page for files with content), switches it to non-blocking reads through
// the cache and returns true: the caller reads it to its end. Some such files (a kernel log, a
// trace pipe) would otherwise wait for data forever. False, and nothing changed, for any other.
bool PrepareReadToEnd(FileHandle file);

// Closes a handle from OpenForRead; kInvalidFile is ignored.
void CloseFile(FileHandle file);

}  // namespace qvex
