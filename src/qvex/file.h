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

// A file as a walk met it: the directory it was listed in, and its full path, whose last component
// (from nameIndex on) is its name in that directory.
struct FileRef {
  // POSIX opens the name relative to this descriptor, so the full path may be longer than the
  // system takes in one call; kInvalidFile opens the full path. Windows always opens the full path.
  FileHandle dir = kInvalidFile;
  const NChar* path = nullptr;
  int32_t nameIndex = 0;  // where the name starts in `path`; messages show the path from here
  bool special = false;   // listed as a device, pipe or socket (FindEntry::isSpecial): not opened
  bool regular = false;   // listed as a regular file (FindEntry::isRegular)
};

// Opens an existing file for overlapped reads, bypassing the system file cache unless
// `useCache`. Other readers are allowed while it is open. `*cached` tells whether its reads go
// through the cache: also when a file system refused to bypass it. The open never waits: on
// POSIX it is non-blocking (a FIFO put in a listed file's place is opened without a writer) and
// takes no controlling terminal, whatever the name now stands for; GetFileSize64 then refuses
// what cannot be read.
FileHandle OpenForRead(const FileRef& file, bool useCache, bool* cached);

// The file's size in bytes. A file that has no size to read against (a pipe, a socket, a
// character device) is refused with NoSizeError(); so is anything but a regular file when
// `regularOnly` (the file was found as one: something else stands in its place now). A block
// device is sized otherwise. `*toEnd` is set when the file lies on a file system whose sizes say
// nothing of a file's length (procfs, sysfs and the like report 0 or a page for files with
// content): the file is then read through the cache without waiting for data that has not come,
// and the caller reads it to its end, since some such files (a kernel log, a trace pipe) would
// otherwise wait forever. Any other file must deliver exactly its size.
bool GetFileSize64(FileHandle file, bool regularOnly, uint64_t* size, bool* toEnd);

// The error GetFileSize64 reports for a file that has no size to read against.
int NoSizeError();

// Makes the reads of `file` wait for their data, for a file system that takes the non-blocking
// open to its reads too (they come back with IsWouldBlockError). False, with the error, when the
// system refuses.
bool MakeReadsWait(FileHandle file);

// True for the error of a read that would have had to wait (EAGAIN); never on Windows.
bool IsWouldBlockError(int err);

// Closes a handle from OpenForRead; kInvalidFile is ignored.
void CloseFile(FileHandle file);

}  // namespace qvex
