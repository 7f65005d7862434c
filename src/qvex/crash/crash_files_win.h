// The Windows crash files in the temporary-files folder, opened so that a crash writes only into
// files of its own.
//
// The folder is the user's (GetTempPathW), but a crash file in it may not be a plain file: a
// symbolic link or a junction (a reparse point) would take the crash log and the dump, which
// holds the process's memory, wherever it leads, and a second name of another file would
// overwrite that file. Such an entry is deleted and a new file made in its place; what cannot be
// deleted (a real directory, a file another process holds) is left alone, and nothing is written
// to it.
//
// Two processes that crash at once take turns: the log is opened without sharing and locked
// (LockFileEx) from the entry's first byte until the dump is compressed; a crash that cannot get
// it within the wait writes nothing rather than a report mixed with another one.
//
// Crash context (see safe_format.h): system calls on the caller's texts, nothing allocated.
#pragma once

#include <windows.h>

#include <cstdint>

namespace qvex::crash {

// The crash log at `path`, for appending, locked; waits up to `waitMs` while another process
// holds it. INVALID_HANDLE_VALUE when it could not be had.
HANDLE OpenCrashLog(const wchar_t* path, uint32_t waitMs);

// Gives the log's lock back; the handle stays open.
void UnlockCrashLog(HANDLE log);

// The crash dump at `path`, for reading and writing, emptied. INVALID_HANDLE_VALUE when it could
// not be had.
HANDLE OpenCrashDump(const wchar_t* path);

}  // namespace qvex::crash
