// Inputs read front to back: standard input, and the lists that check mode reads.
//
// Error contract: failures return kInvalidFile (or -1) and leave the system's error number for
// LastSysError(); out-values are defined only on success.
#pragma once

#include <cstdint>

#include "qvex/file.h"
#include "qvex/native_text.h"

namespace qvex {

// The standard input handle; it belongs to the process and is never closed.
FileHandle StdinHandle();

// Opens `path` (relative to the current directory, or absolute) to be read front to back.
// Close it with CloseFile.
FileHandle OpenSequential(const NChar* path);

// Reads up to `count` bytes at the current position: the number read, 0 at the end, -1 on a
// failure. An interrupted read is continued, and a non-blocking input is waited for, so that 0
// always means the end; a pipe whose writers are gone is at its end.
int64_t ReadSequential(FileHandle input, void* buffer, uint32_t count);

// Standard input opened anew for the read ring, when it is a regular file that nobody has read
// from yet: it is then read like any file, directly unless `useCache` (`*cached` tells). Else
// kInvalidFile (a pipe, a terminal, a file read partly, a platform that cannot reopen it), and
// standard input is read with ReadSequential instead. Close the handle with CloseFile.
FileHandle ReopenStdinAsFile(bool useCache, bool* cached);

}  // namespace qvex
