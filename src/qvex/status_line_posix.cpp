// POSIX body of status_line.h: a carriage return and the "erase to the end of the line"
// sequence, which every terminal emulator in use understands.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "qvex/final_write.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/status_line.h"

namespace qvex {

namespace {

constexpr char kErase[] = "\r\x1b[K";
constexpr size_t kEraseBytes = sizeof kErase - 1;

// Set before the line is written, so that a stop signal that comes during the write erases
// what may have got out of it.
volatile sig_atomic_t shown = 0;

}  // namespace

bool StderrIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

int32_t StderrColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool DrawStatusLine(const char* text, size_t length) {
  // One write, so that the line never shows half drawn: back to the line's start, the text, and
  // whatever a longer line before it left erased.
  char line[4096];
  if (length > sizeof line - 1 - kEraseBytes) length = sizeof line - 1 - kEraseBytes;
  line[0] = '\r';
  std::memcpy(line + 1, text, length);
  std::memcpy(line + 1 + length, kErase + 1, kEraseBytes - 1);
  shown = 1;
  return WriteFully(STDERR_FILENO, line, 1 + length + kEraseBytes - 1);
}

void EraseStatusLine() {
  if (!shown) return;
  shown = 0;
  WriteFully(STDERR_FILENO, kErase, kEraseBytes);
}

bool StatusLineShown() {
  return shown != 0;
}

void EraseStatusLineFinal() {
  if (!shown) return;
  shown = 0;
  FinalWrite(STDERR_FILENO, kErase, kEraseBytes);
}

}  // namespace qvex
