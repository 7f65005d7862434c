// One line of status on standard error's terminal: drawn over the line the cursor is on, redrawn
// in place, and erased before any other text reaches the terminal, so that it never mixes with
// the lines around it. Only the thread that writes standard output draws and erases it.
// Bodies: status_line_posix.cpp (escape sequences), status_line_win.cpp (the console API).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvex/native_text.h"

namespace qvex {

// True when standard error is a terminal (on Windows, a console).
bool StderrIsTerminal();

// The width of standard error's terminal in columns; 0 when it cannot be told.
int32_t StderrColumns();

// Shows `text` (`length` characters, one line that fits the width, no line end) as the status
// line, over the line the cursor is on. False, with nothing more to be drawn, when the terminal
// refused it.
bool DrawStatusLine(const NChar* text, size_t length);

// Erases the status line when it is shown and puts the cursor at the start of its line, where
// the next text goes. Does nothing when none is shown.
void EraseStatusLine();

// True while a status line is shown.
bool StatusLineShown();

// Crash-safe: EraseStatusLine for the crash path and the stop path (console.h), which then write
// their own text; bounded as FinalWrite is.
void EraseStatusLineFinal();

}  // namespace qvex
