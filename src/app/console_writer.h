// The console writer: every message of the run reaches standard output through here.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "hash/reporter.h"
#include "qvex/native_text.h"

namespace sumrix::app {

// The run's reporter: the engine's lines and the entry's own messages, each formatted into one
// exactly sized buffer. On a terminal each is written with one system call as it comes;
// elsewhere headers, result and verbose lines are held back and written many at a time, and
// leave ahead of any failure message, with the total line, and at Flush. The first line always
// goes out at once, so that an output that cannot be written at all stops the run before any
// file is opened. A line that holds a control character in a name or path is written escaped
// (line_escape.h), so that one line is always one line. The first write that fails stops the
// reporter: it writes nothing more, and the run must end (see Stopped and WriteError).
class ConsoleWriter final : public hash::Reporter {
 public:
  ConsoleWriter();
  void VPrint(hash::LineKind kind, const qvex::NChar* format, va_list args) override;
  bool Stopped() const override { return failed_; }
  // Says on standard error what a stop skipped and that --non_stop goes on: one line per stop,
  // but for a run that stops in many directories only the first few, and at Finish how many
  // more there were.
  void Skipped(hash::SkipScope scope, const qvex::NChar* dir, int32_t length) override;
  // Lets out the lines held back for a second or more.
  void BeforeWait() override;
  void BeforeOpenEndedWait() override { Flush(); }

  // Writes one finished line as it is, with no escaping: for the list formats, whose lines follow
  // the conventions of the tools that read them. Held back as VPrint holds back lines of `kind`.
  void WriteLine(hash::LineKind kind, const qvex::NChar* text, size_t length);

  // The run draws a progress line on standard error (qvex/status_line.h): each line written to a
  // terminal erases it first, and so does the end of the run, also by a stop signal. Call before
  // the first line.
  void PrepareProgress();

  // Writes the lines held back: before a message on standard error, which must follow them.
  void Flush();

  // Writes the lines held back and what is still to say of the stops; the run calls it before
  // it ends.
  void Finish();

  // The system's error number of the write that failed; meaningful once Stopped().
  int WriteError() const { return writeError_; }

 private:
  // Hands a finished line to standard output; the one place a line leaves the writer.
  void Emit(hash::LineKind kind, const qvex::NChar* text, size_t length);
  void Failed();

  const bool batch_;       // lines may be held back: the output is no terminal
  uint64_t dirStops_ = 0;  // directories that a failure cut short
  bool wroteAny_ = false;
  bool failed_ = false;
  int writeError_ = 0;
};

// The message that `format` and `args` make (a printf format, as Reporter::VPrint takes).
std::basic_string<qvex::NChar> FormatMessage(const qvex::NChar* format, va_list args);

// Writes one message to standard error; one that holds a control character (in a name or a
// path) is escaped as standard output escapes it, so that it stays one line.
void WriteStderrMessage(const std::basic_string<qvex::NChar>& text);

}  // namespace sumrix::app
