// The crash question on the controlling terminal, the POSIX counterpart of the message box.
// POSIX only. Normal context: the crash report's child process asks it.
#pragma once

namespace qvex::crash {

// Writes `caption`, `text` and a Yes/No question to the controlling terminal (/dev/tty) and reads
// one line: kAnswerYes for "y" or "yes" in any case, 0 for anything else and at the end of input.
// 0 without asking when the process has no controlling terminal, or is not in its foreground
// (reading would stop it).
int AskOnTerminal(const char* caption, const char* text);

// The same question on the open terminal `fd`, which is both written and read.
int AskOnTerminalFd(int fd, const char* caption, const char* text);

}  // namespace qvex::crash
