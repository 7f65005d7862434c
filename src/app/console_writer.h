// The console writer: every message of the run reaches standard output through here.
#pragma once

#include <cstdarg>

#include "hash/reporter.h"
#include "qvex/native_text.h"

namespace sumrix::app {

// Formats one message (a native printf format: "%s" takes a native text, "%d" a 32-bit integer,
// "%lld" a 64-bit integer, "%.1f" a double) into an exactly sized buffer and writes it to standard
// output with one system call. Returns the characters written; callers ignore it.
int ConsoleVPrintf(const qvex::NChar* format, va_list args);

// The run's reporter: the engine's lines and the entry's own messages, each written as it comes.
class ConsoleWriter final : public hash::Reporter {
 public:
  void VPrint(hash::LineKind kind, const qvex::NChar* format, va_list args) override;
};

}  // namespace sumrix::app
