// List lines on standard output, every other message on standard error.
#include "app/list_writer.h"

namespace sumrix::app {

void ListWriter::VPrint(hash::LineKind kind, const qvex::NChar* format, va_list args) {
  // A list holds nothing but its lines: a header would read as a malformed line.
  if (kind == hash::LineKind::kHeader) return;
  NString text = FormatMessage(format, args);
  if (kind == hash::LineKind::kTotal && !text.empty() && text[0] == NT('\n')) text.erase(0, 1);
  // Standard error is written at once: whatever standard output holds back comes first.
  console_.Flush();
  WriteStderrMessage(text);
}

void ListWriter::Result(const qvex::NChar* hex, hash::HashAlgo algo, const qvex::NChar* name) {
  line_.clear();
  if (format_ == ListFormat::kBsd) {
    AppendBsdLine(line_, hex, algo, name, zero_);
  } else {
    AppendGnuLine(line_, hex, name, zero_);
  }
  console_.WriteLine(hash::LineKind::kResult, line_.data(), line_.size());
}

}  // namespace sumrix::app
