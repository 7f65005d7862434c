// POSIX body of console.h: the bytes as they are, in one write where the system allows it, and
// the held-back bytes written when the user ends the program.
//
// The stop path runs in a signal handler: only async-signal-safe calls, no heap, no lock. It runs
// on the thread that writes standard output, which is the only one that appends to the batch;
// the handler forwards a signal that another thread received. A write in progress is tracked
// (the bytes the system has not taken yet, and whether the thread is inside the call), so that
// the handler either finishes it itself or, when it interrupted the call, leaves the ending to
// the thread: the call returns with what it took, and no byte is lost or written twice.
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "qvex/console.h"
#include "qvex/output_batch.h"

namespace qvex {

namespace {

// What the stop path gives the output to take what is held back, in all: a reader that takes
// nothing for that long gets nothing more.
constexpr int64_t kStopWriteMs = 2000;
// A piece the stop path writes at once: a pipe that poll finds writable takes this much without
// blocking.
constexpr size_t kStopPiece = PIPE_BUF;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

pid_t writerTid = 0;  // the thread that writes standard output; 0 until StopFlushes
// The write in progress on that thread: what the system has not taken of it yet.
const char* volatile pieceAt = nullptr;
volatile size_t pieceLeft = 0;
volatile sig_atomic_t inWrite = 0;      // the thread is inside the write call
volatile sig_atomic_t pendingStop = 0;  // a stop signal that came meanwhile

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Signal-safe: writes `count` bytes while poll finds room before `deadline`, a piece at a time.
// SIGPIPE must be blocked. False when not all of them got out.
bool WriteBounded(const char* bytes, size_t count, int64_t deadline) {
  while (count > 0) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    const int ready = poll(&out, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & (POLLERR | POLLNVAL)) != 0) return false;
    const ssize_t n = write(STDOUT_FILENO, bytes, count < kStopPiece ? count : kStopPiece);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Signal-safe: writes the rest of the write in progress and what is held back, then ends the
// process by `sig` as if the program had not caught it. Never returns.
[[noreturn]] void EndBySignal(int sig) {
  // A reader that is gone must not end the process by SIGPIPE: the write fails instead. A second
  // stop signal waits: called outside the handler, this would otherwise run twice over.
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGPIPE);
  for (const int stop : kStopSignals) sigaddset(&held, stop);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
  const int64_t deadline = NowMs() + kStopWriteMs;
  BatchCompleteAppend();
  // The held-back bytes come after the write in progress; when it cannot be finished, they
  // would only follow a cut line.
  if (pieceLeft == 0 || WriteBounded(pieceAt, pieceLeft, deadline)) {
    const char* held;
    const size_t count = BatchTake(&held);
    WriteBounded(held, count, deadline);
  }
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(sig, &byDefault, nullptr);
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, sig);
  pthread_sigmask(SIG_UNBLOCK, &self, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the signal's default action ends the process
}

void OnStopSignal(int sig) {
  const int savedErrno = errno;
  if (gettid() != writerTid) {
    // Only the writing thread knows where its write stands, and only there can the signal
    // interrupt a write that waits for a stalled reader.
    tgkill(getpid(), writerTid, sig);
  } else if (inWrite) {
    // The write returns, with what it took or with EINTR, and the thread ends the run there.
    pendingStop = sig;
  } else {
    EndBySignal(sig);
  }
  errno = savedErrno;
}

}  // namespace

// Crash-safe: write(2) alone.
bool WriteStdoutBytes(const char* text, size_t length) {
  // A pipe may take a long message in parts, and a signal may interrupt the write; both are
  // continued. Any other failure is the caller's to report. A closed pipe raises SIGPIPE, which
  // ends the process as it ends other tools writing into a closed pipe.
  pieceAt = text;
  pieceLeft = length;
  while (pieceLeft > 0) {
    inWrite = 1;
    const ssize_t n = write(STDOUT_FILENO, pieceAt, pieceLeft);
    const int err = errno;
    if (n > 0) {
      pieceAt = pieceAt + n;
      pieceLeft = pieceLeft - static_cast<size_t>(n);
    }
    inWrite = 0;
    if (pendingStop != 0) EndBySignal(pendingStop);
    if (n < 0 && err == EINTR) continue;
    if (n <= 0) {
      pieceLeft = 0;
      // Nothing taken and no error given: trying again would spin.
      errno = n == 0 ? EIO : err;
      return false;
    }
  }
  return true;
}

bool WriteStdout(const char* text, size_t length) {
  return BatchWrite(text, length);
}

bool QueueStdout(const char* text, size_t length) {
  return BatchQueue(text, length);
}

bool FlushStdout() {
  return BatchFlush();
}

bool FlushStdoutIfDue() {
  return BatchFlushIfDue();
}

void FlushStdoutAfterCrash() {
  FlushStdout();
}

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

void StopFlushes() {
  writerTid = gettid();
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  for (const int sig : kStopSignals) sigaddset(&stop.sa_mask, sig);
  // No SA_RESTART: a write that waits for a stalled reader must return to the thread, which then
  // ends the run.
  stop.sa_flags = 0;
  for (const int sig : kStopSignals) {
    struct sigaction old {};
    // A signal ignored from the start (nohup, a background job of a shell without job control)
    // stays ignored, as the user asked.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &stop, nullptr);
  }
}

}  // namespace qvex
