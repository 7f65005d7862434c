// POSIX body of terminal_question_posix.h.
#include "qvex/crash/prompt/terminal_question_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "qvex/crash/prompt/prompt_step.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/unique_fd_posix.h"

namespace qvex::crash {
namespace {

constexpr char kQuestion[] = "\n\nSend a crash report now? [y/N] ";
// An answer longer than this is no yes.
constexpr size_t kAnswerBytes = 16;

// Writes `text` with each CR LF as a bare LF: the message is made for a Windows box, and a
// terminal puts its own CR before each LF.
bool WriteAll(int fd, const char* text) {
  for (;;) {
    const char* crlf = std::strstr(text, "\r\n");
    if (crlf == nullptr) return WriteFully(fd, text, std::strlen(text));
    if (!WriteFully(fd, text, static_cast<size_t>(crlf - text)) || !WriteFully(fd, "\n", 1)) {
      return false;
    }
    text = crlf + 2;
  }
}

bool IsYes(const char* answer, size_t length) {
  while (length != 0 && (answer[0] == ' ' || answer[0] == '\t')) ++answer, --length;
  while (length != 0 &&
         (answer[length - 1] == ' ' || answer[length - 1] == '\t' || answer[length - 1] == '\r')) {
    --length;
  }
  char lower[4] = {};
  if (length == 0 || length > 3) return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = answer[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::strcmp(lower, "y") == 0 || std::strcmp(lower, "yes") == 0;
}

}  // namespace

int AskOnTerminalFd(int fd, const char* caption, const char* text) {
  if (!WriteAll(fd, caption) || !WriteAll(fd, "\n\n") || !WriteAll(fd, text) ||
      !WriteAll(fd, kQuestion)) {
    return 0;
  }
  // The whole line is read, so that what follows the answer is not left to the shell.
  char answer[kAnswerBytes];
  size_t length = 0;
  bool tooLong = false;
  for (;;) {
    char c;
    const ssize_t n = RetryOnEintr([&] { return read(fd, &c, 1); });
    if (n <= 0 || c == '\n') break;
    if (length < sizeof answer) {
      answer[length++] = c;
    } else {
      tooLong = true;
    }
  }
  return !tooLong && IsYes(answer, length) ? kAnswerYes : 0;
}

int AskOnTerminal(const char* caption, const char* text) {
  const UniqueFd fd(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return 0;
  // A background job that reads its terminal is stopped until it is brought forward; nobody may
  // be there to do that.
  if (tcgetpgrp(fd.get()) != getpgrp()) return 0;
  return AskOnTerminalFd(fd.get(), caption, text);
}

}  // namespace qvex::crash
