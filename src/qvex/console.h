// The standard output handle, written whole messages at a time.
//
// Where standard output is not a terminal, lines may be held back in a buffer of the process
// (QueueStdout) and written many at a time. Whatever is held back leaves ahead of the next
// message written directly, at FlushStdout, when the buffer is full, once it has waited a second,
// after a crash through FlushStdoutAfterCrash, and when the user ends the program (StopFlushes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvex/native_text.h"

namespace qvex {

// Writes one message of `length` characters to standard output, after what is held back, with a
// single system write where both fit the buffer. Windows picks the console, a UTF-8 disk file
// with CR LF, or UTF-8 bytes for pipes; POSIX writes the bytes as they are. False, with the
// error for LastSysError(), when not all of it got out.
bool WriteStdout(const NChar* text, size_t length);

// Holds one message back, to leave with later ones. False, with the error, when a write this
// made (the buffer being full) failed.
bool QueueStdout(const NChar* text, size_t length);

// Writes what is held back. False, with the error, when not all of it got out.
bool FlushStdout();

// Writes what is held back when its oldest line has waited a second or more: for a caller about
// to wait, perhaps long. False, with the error, when not all of it got out.
bool FlushStdoutIfDue();

// From now on, a termination by the user writes what is held back (and the rest of a write in
// progress) before the process ends, and the process then ends as that termination ends it:
// on POSIX by SIGINT, SIGTERM or SIGHUP itself (a signal the program was started with ignored
// stays ignored); on Windows through the system's own handling of Ctrl-C, Ctrl-Break and the
// closing of the console. That writing never blocks for long: an output that takes nothing for
// a while gets no more, and a closed pipe cannot end the process by SIGPIPE instead. Call once,
// before the first message, from the thread that writes standard output.
void StopFlushes();

// Crash-safe, from any signal handler, unhandled-exception filter or console control handler:
// writes what is held back with FinalWrite (final_write.h), so that the lines of files hashed
// before a crash or a termination signal are not lost with it, and a reader that has gone or
// stopped reading can neither end the process by SIGPIPE nor keep it from ending.
void FlushStdoutAfterCrash();

// The platform's writer of bytes to standard output, all of them or false: what the held-back
// bytes (output_batch.h) leave through. Crash-safe.
bool WriteStdoutBytes(const char* bytes, size_t count);

// True when standard output is a terminal (on Windows, a console), where each line should be
// seen as it comes.
bool StdoutIsTerminal();

}  // namespace qvex
