// The last bytes a process writes before it ends by a crash or a signal: held-back result lines
// and the crash notice. Such a write must never keep the process from ending, whatever is at the
// other end of the stream: a pipe whose reader has gone (no SIGPIPE may end the process first,
// with a signal that is not its own) or one whose reader has stopped reading (no write may wait
// for it). So a final write gives up when the stream takes nothing for a while, and reports how
// much got out.
//
// Crash-safe (see qvex/crash/safe_format.h): callable from a signal handler, an
// unhandled-exception filter or a console control handler. Bodies: final_write_posix.cpp,
// final_write_win.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvex {

// How long a final write waits for a stream that takes nothing, and how long it goes on in all
// while the stream takes something now and then.
inline constexpr uint32_t kFinalWriteStallMs = 1000;
inline constexpr uint32_t kFinalWriteTotalMs = 5000;

// Writes `count` bytes to `stream` (a file descriptor on POSIX, a HANDLE on Windows) within the
// bounds above. Returns the bytes written: `count` unless the stream failed, stalled past
// kFinalWriteStallMs or took longer than kFinalWriteTotalMs. On POSIX a closed pipe fails the
// write (EPIPE) without raising SIGPIPE.
size_t FinalWrite(intptr_t stream, const void* bytes, size_t count);

}  // namespace qvex
