// The standard output handle, written one whole message at a time.
#pragma once

#include <cstddef>

#include "qvex/native_text.h"

namespace qvex {

// Writes one message of `length` characters to standard output with a single system write.
// Windows picks the console, a UTF-8 disk file with CR LF, or UTF-8 bytes for pipes; POSIX writes
// the bytes as they are. False, with the error for LastSysError(), when not all of it got out.
bool WriteStdout(const NChar* text, size_t length);

}  // namespace qvex
