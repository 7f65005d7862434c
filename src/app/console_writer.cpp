// The console writer: one exactly sized buffer and one write per message.
#include "app/console_writer.h"

#include <memory>
#include <string>

#include "qvex/console.h"
#include "qvex/sys_error.h"
#include "qvex/text/format.h"
#include "qvex/text/line_escape.h"

namespace sumrix::app {

using qvex::NChar;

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
    Emit(escaped.data(), escaped.size());
    return;
  }
  Emit(text.get(), static_cast<size_t>(length));
}

void ConsoleWriter::Emit(const NChar* text, size_t length) {
  if (qvex::WriteStdout(text, length)) return;
  // Going on would count files as reported that nobody can see.
  writeError_ = qvex::LastSysError();
  failed_ = true;
}

}  // namespace sumrix::app
