// The console writer: every message of the run reaches standard output through here.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "hash/reporter.h"
#include "qvex/native_text.h"

namespace sumrix::app {

// The run's reporter: the engine's lines and the entry's own messages, each formatted into one
// exactly sized buffer and written to standard output with one system call as it comes. A line
// that holds a control character in a name or path is written escaped (line_escape.h), so that
// one line is always one line. The first line that cannot be written stops the reporter: it
// writes nothing more, and the run must end (see Stopped and WriteError).
class ConsoleWriter final : public hash::Reporter {
 public:
  void VPrint(hash::LineKind kind, const qvex::NChar* format, va_list args) override;
  bool Stopped() const override { return failed_; }

  // The system's error number of the write that failed; meaningful once Stopped().
  int WriteError() const { return writeError_; }

 private:
  // Hands a finished line to standard output; the one place a line leaves the writer.
  void Emit(const qvex::NChar* text, size_t length);

  bool failed_ = false;
  int writeError_ = 0;
};

}  // namespace sumrix::app
