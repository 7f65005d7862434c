// Windows body of status_line.h: the console API. A console is a grid of cells with one cursor
// that standard output and standard error share, so the line is drawn by putting the cursor at
// the start of its row, and erased by filling that row with blanks.
//
// The console control handler (console_win.cpp) erases the line from a thread of its own: the
// main thread draws and erases under the output lock, which the handler holds when it erases.
#include <windows.h>

#include "qvex/console_win.h"
#include "qvex/status_line.h"

namespace qvex {

namespace {

volatile LONG shown = 0;
SHORT shownRow = 0;  // the row the line is drawn on

HANDLE ErrorConsole() {
  return GetStdHandle(STD_ERROR_HANDLE);
}

// Blanks the row of the line and puts the cursor at its start.
void EraseRow() {
  const HANDLE console = ErrorConsole();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return;
  const COORD start{0, shownRow};
  DWORD filled = 0;
  FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X), start, &filled);
  SetConsoleCursorPosition(console, start);
}

}  // namespace

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(ErrorConsole(), &mode) != 0;
}

int32_t StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(ErrorConsole(), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool DrawStatusLine(const wchar_t* text, size_t length) {
  const OutputGuard guard;
  const HANDLE console = ErrorConsole();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return false;
  // A line shown stays on its row; a new one goes where the cursor is, at the start of its row.
  const COORD start{0, shown ? shownRow : info.dwCursorPosition.Y};
  if (!SetConsoleCursorPosition(console, start)) return false;
  shownRow = start.Y;
  shown = 1;
  DWORD written = 0;
  if (!WriteConsoleW(console, text, static_cast<DWORD>(length), &written, nullptr)) return false;
  // What a longer line before it left on the row.
  const COORD end{static_cast<SHORT>(written < static_cast<DWORD>(info.dwSize.X) ? written : 0),
                  shownRow};
  DWORD filled = 0;
  if (end.X > 0) {
    FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X - end.X), end,
                                &filled);
  }
  return true;
}

void EraseStatusLine() {
  const OutputGuard guard;
  if (!shown) return;
  shown = 0;
  EraseRow();
}

bool StatusLineShown() {
  return shown != 0;
}

void EraseStatusLineFinal() {
  if (!InterlockedExchange(&shown, 0)) return;
  EraseRow();
}

}  // namespace qvex
