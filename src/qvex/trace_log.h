// The debug trace log: time- and thread-stamped lines for a developer, never for the user.
//
// Each line is "SSSS.hh: [tttt]: " followed by the message: seconds since the process started
// (at least 4 digits), hundredths, and the calling thread's id in hexadecimal. Lines go to the
// debugger's output on Windows (and to the console after a desktop start), to the system log at
// debug priority on POSIX. Nothing is reported and nothing is allocated; any thread may trace.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace qvex {

// The bytes of one line buffer; a line holds at most kTraceLineBytes - 2 bytes of text.
inline constexpr int32_t kTraceLineBytes = 4096;

// Formats a narrow printf message ("%s" takes a narrow text) behind the prefix and sends it.
// No line end is added: the message carries its own.
void TraceMsg(const char* fmt, ...);

// Writes the prefix for `elapsedMs` milliseconds since start and thread `threadId` at the start
// of `buf` (kTraceLineBytes bytes), then the message cut so that the line has at most
// kTraceLineBytes - 2 bytes. Returns the length of the terminated line.
int32_t FormatTraceLine(char* buf, uint32_t elapsedMs, uint32_t threadId, const char* fmt,
                        va_list ap);

// The line buffer the next trace takes: 16 of them in turn, picked by an atomic counter.
char* NextTraceLineBuffer();

}  // namespace qvex
