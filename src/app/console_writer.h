// ConsolePrintf: every message of the run reaches standard output through here.
#pragma once

#include <cstddef>

#include "qvex/native_text.h"

namespace sumrix::app {

// Formats one message (a native printf format: "%s" takes a native text, "%d" a 32-bit integer,
// "%lld" a 64-bit integer, "%.1f" a double) into an exactly sized buffer and writes it with one
// system call. Returns the characters written; callers ignore it.
int ConsolePrintf(const qvex::NChar* format, ...);

// Where formatted messages go: standard output, unless a test has put a sink of its own in place.
using ConsoleSink = void (*)(const qvex::NChar* text, size_t length);

// Replaces the destination of ConsolePrintf and returns the previous one; null restores
// standard output.
ConsoleSink SetConsoleSink(ConsoleSink sink);

}  // namespace sumrix::app
