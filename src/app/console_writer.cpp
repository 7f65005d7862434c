// The console writer: one exactly sized buffer per message, written at once or held back.
#include "app/console_writer.h"

#include <memory>
#include <string>

#include "qvex/console.h"
#include "qvex/sys_error.h"
#include "qvex/text/format.h"
#include "qvex/text/line_escape.h"

namespace sumrix::app {

using qvex::NChar;

ConsoleWriter::ConsoleWriter() : batch_(!qvex::StdoutIsTerminal()) {}

void ConsoleWriter::VPrint(hash::LineKind kind, const NChar* format, va_list args) {
  if (failed_) return;
  va_list again;
  va_copy(again, args);
  int32_t n = qvex::FormatBoundedNV(nullptr, 0, format, args);
  if (n < 0) n = 0;  // a format that cannot be measured gives an empty message
  std::unique_ptr<NChar[]> text(new NChar[static_cast<size_t>(n) + 2]);
  const int32_t length = qvex::FormatBoundedNV(text.get(), n + 1, format, again);
  va_end(again);
  if (length <= 0) return;

  // The program's own formats hold no control character but the line end at their close (and
  // the blank line that opens the total, which shows no name): any other came with a name or a
  // path, and the line is escaped whole.
  size_t body = static_cast<size_t>(length);
  if (text[body - 1] == NT('\n')) --body;
  if (kind != hash::LineKind::kTotal && qvex::HasControlChar(text.get(), body)) {
    std::basic_string<NChar> escaped = qvex::EscapeLine(text.get(), body);
    escaped += NT('\n');
    Emit(kind, escaped.data(), escaped.size());
    return;
  }
  Emit(kind, text.get(), static_cast<size_t>(length));
}

void ConsoleWriter::Emit(hash::LineKind kind, const NChar* text, size_t length) {
  const bool holdBack = batch_ && wroteAny_ &&
                        (kind == hash::LineKind::kResult || kind == hash::LineKind::kHeader ||
                         kind == hash::LineKind::kVerbose);
  wroteAny_ = true;
  if (holdBack ? qvex::QueueStdout(text, length) : qvex::WriteStdout(text, length)) return;
  Failed();
}

void ConsoleWriter::Flush() {
  if (!failed_ && !qvex::FlushStdout()) Failed();
}

void ConsoleWriter::Failed() {
  // Going on would count files as reported that nobody can see.
  writeError_ = qvex::LastSysError();
  failed_ = true;
}

}  // namespace sumrix::app
