// The console writer: each message formatted once into a buffer of its own, written at once or
// held back.
#include "app/console_writer.h"

#include <cstdio>
#include <memory>
#include <string>

#include "app/info_texts.h"
#include "qvex/console.h"
#include "qvex/status_line.h"
#include "qvex/sys_error.h"
#include "qvex/text/format.h"
#include "qvex/text/line_escape.h"

namespace sumrix::app {

using qvex::NChar;

ConsoleWriter::ConsoleWriter() : batch_(!qvex::StdoutIsTerminal()) {
  // Lines held back must not be lost when the user ends the run.
  if (batch_) qvex::StopFlushes();
}

void ConsoleWriter::VPrint(hash::LineKind kind, const NChar* format, va_list args) {
  if (failed_) return;
  // Nearly every line fits the local buffer; one that may have been cut there (a long path) is
  // measured and formatted again into one of its exact size.
  constexpr int32_t kLocalChars = 512;
  NChar local[kLocalChars];
  va_list again;
  va_copy(again, args);
  int32_t length = qvex::FormatBoundedNV(local, kLocalChars, format, args);
  NChar* text = local;
  std::unique_ptr<NChar[]> whole;
  if (length >= kLocalChars - 1) {
    va_list last;
    va_copy(last, again);
    const int32_t n = qvex::FormatBoundedNV(nullptr, 0, format, again);
    whole.reset(new NChar[static_cast<size_t>(n) + 2]);
    length = qvex::FormatBoundedNV(whole.get(), n + 1, format, last);
    va_end(last);
    text = whole.get();
  }
  va_end(again);
  if (length <= 0) return;

  // The program's own formats hold no control character but the line end at their close (and
  // the blank line that opens the total, which shows no name): any other came with a name or a
  // path, and the line is escaped whole.
  size_t body = static_cast<size_t>(length);
  if (text[body - 1] == NT('\n')) --body;
  if (kind != hash::LineKind::kTotal && qvex::HasControlChar(text, body)) {
    std::basic_string<NChar> escaped = qvex::EscapeLine(text, body);
    escaped += NT('\n');
    Emit(kind, escaped.data(), escaped.size());
    return;
  }
  Emit(kind, text, static_cast<size_t>(length));
}

void ConsoleWriter::Emit(hash::LineKind kind, const NChar* text, size_t length) {
  const bool holdBack = batch_ && wroteAny_ &&
                        (kind == hash::LineKind::kResult || kind == hash::LineKind::kHeader ||
                         kind == hash::LineKind::kVerbose);
  wroteAny_ = true;
  // On a terminal, the line takes the place of the progress line, which is drawn again later.
  if (!batch_) qvex::EraseStatusLine();
  if (holdBack ? qvex::QueueStdout(text, length) : qvex::WriteStdout(text, length)) return;
  Failed();
}

void ConsoleWriter::PrepareProgress() {
  // A progress line left on the terminal would run into the shell's prompt: a stop by the user
  // erases it too, which the stop path does once it is set up (it already is for a batch).
  if (!batch_) qvex::StopFlushes();
}

void ConsoleWriter::WriteLine(hash::LineKind kind, const NChar* text, size_t length) {
  if (!failed_) Emit(kind, text, length);
}

void ConsoleWriter::BeforeWait() {
  if (batch_ && !failed_ && !qvex::FlushStdoutIfDue()) Failed();
}

namespace {

// Stops told one by one; after them, only their number, once the run ends.
constexpr uint64_t kToldStops = 5;

// Writes one line of text to standard error, escaped when a path in it holds a control
// character, so that it stays one line.
void WriteStderrLine(std::basic_string<NChar> text) {
  qvex::EraseStatusLine();
  if (qvex::HasControlChar(text.data(), text.size()))
    text = qvex::EscapeLine(text.data(), text.size());
  text += NT('\n');
  WriteStderr(text.c_str());
  // Standard error may be buffered (Windows' runtime buffers it in wide text mode): the line
  // belongs beside the failure it follows.
  std::fflush(stderr);
}

}  // namespace

void ConsoleWriter::Skipped(hash::SkipScope scope, const NChar* dir, int32_t length) {
  if (scope == hash::SkipScope::kRun) {
    WriteStderrLine(NT("Skipped the rest of the run after that failure; --non_stop goes on"));
    return;
  }
  if (++dirStops_ > kToldStops) return;
  std::basic_string<NChar> text(NT("Skipped the rest of \""));
  text.append(dir, static_cast<size_t>(length));
  text += NT("\" after that failure; --non_stop goes on");
  WriteStderrLine(std::move(text));
}

void ConsoleWriter::Flush() {
  if (!failed_ && !qvex::FlushStdout()) Failed();
}

void ConsoleWriter::Finish() {
  qvex::EraseStatusLine();
  Flush();
  if (dirStops_ > kToldStops) {
    NChar text[128];
    qvex::FormatBoundedN(text, 128,
                         NT("Skipped the rest of %lld more directories after failures; "
                            "--non_stop goes on"),
                         static_cast<long long>(dirStops_ - kToldStops));
    WriteStderrLine(text);
  }
}

void ConsoleWriter::Failed() {
  // Going on would count files as reported that nobody can see.
  writeError_ = qvex::LastSysError();
  failed_ = true;
}

std::basic_string<NChar> FormatMessage(const NChar* format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int32_t n = qvex::FormatBoundedNV(nullptr, 0, format, args);
  std::basic_string<NChar> text;
  if (n > 0) {
    text.assign(static_cast<size_t>(n) + 1, NChar{0});
    const int32_t length = qvex::FormatBoundedNV(text.data(), n + 1, format, again);
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  }
  va_end(again);
  return text;
}

void WriteStderrMessage(const std::basic_string<NChar>& text) {
  qvex::EraseStatusLine();
  size_t body = text.size();
  if (body > 0 && text[body - 1] == NT('\n')) --body;
  if (!qvex::HasControlChar(text.data(), body)) {
    WriteStderr(text.c_str());
    return;
  }
  std::basic_string<NChar> escaped = qvex::EscapeLine(text.data(), body);
  escaped += NT('\n');
  WriteStderr(escaped.c_str());
}

}  // namespace sumrix::app
