// The POSIX crash folder and crash files, opened so that they are the user's alone.
//
// The folder lies in a directory others may write (/tmp), and the dump holds the process's
// memory: another user who could make the folder, keep it writable, or plant a file or a link in
// it would receive the crash report. So the folder is used only when it is a real directory owned
// by the user, and made private (mode 0700) when it is not yet; a crash file already there is
// used only when it is a regular file of the user's own with a single link, and is otherwise
// replaced by a new one (created exclusively, never through a link), or left alone with nothing
// written when it cannot be.
//
// Two processes that crash at once take turns: the crash log's lock (flock) is held from the
// entry's first byte until the dump is compressed.
//
// Crash-safe throughout (see safe_format.h): raw system calls on the caller's memory.
#pragma once

#include <cstdint>

namespace qvex::crash {

// The folder at `path` (made with mode 0700 when missing) as a directory descriptor, or -1 when
// it is not a real directory owned by `uid` or cannot be made private. Never through a link.
int OpenCrashFolder(const char* path, uint32_t uid);

// How a crash file is opened.
enum class CrashFileUse {
  kAppend,    // the log: read and append, its content kept
  kRecreate,  // the dump: read and write, emptied
};

// The crash file `name` in the crash folder `dir`, for `use`, with mode 0600: the existing file
// when it is a regular file owned by `uid` with one link, else a new one in its place. -1 when
// neither can be had.
int OpenCrashFile(int dir, const char* name, CrashFileUse use, uint32_t uid);

// Takes the exclusive lock of the open crash log `fd`, waiting up to `waitMs` while another
// process holds it. False when another process held it all that time; a file system without
// locks (flock fails otherwise) counts as locked, so that a crash there still leaves its report.
bool LockCrashLog(int fd, uint32_t waitMs);

// Gives the lock back, so that a process waiting for it need not wait for this one's report
// child; the descriptor stays open.
void UnlockCrashLog(int fd);

}  // namespace qvex::crash
