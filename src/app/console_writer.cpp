// The console writer: one exactly sized buffer and one write per message.
#include "app/console_writer.h"

#include <memory>

#include "qvex/console.h"
#include "qvex/text/format.h"

namespace sumrix::app {

int ConsoleVPrintf(const qvex::NChar* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int32_t n = qvex::FormatBoundedNV(nullptr, 0, format, args);
  if (n < 0) n = 0;  // a format that cannot be measured gives an empty message
  std::unique_ptr<qvex::NChar[]> text(new qvex::NChar[static_cast<size_t>(n) + 2]);
  const int32_t length = qvex::FormatBoundedNV(text.get(), n + 1, format, again);
  va_end(again);
  if (length <= 0) return 0;
  qvex::WriteStdout(text.get(), static_cast<size_t>(length));
  return length;
}

void ConsoleWriter::VPrint(hash::LineKind, const qvex::NChar* format, va_list args) {
  // Every kind goes out at once, in the order it comes.
  ConsoleVPrintf(format, args);
}

}  // namespace sumrix::app
