// POSIX body of console.h: the bytes as they are, in one write where the system allows it, and
// the held-back bytes written when the user ends the program.
//
// The stop path runs in a signal handler: only async-signal-safe calls, no heap, no lock. It runs
// on the thread that writes standard output, which is the only one that appends to the batch;
// the handler forwards a signal that another thread received. A write in progress is tracked
// (the bytes the system has not taken yet, and whether the thread is inside the call), so that
// the handler either finishes it itself or, when it interrupted the call, leaves the ending to
// the thread: the call returns with what it took, and no byte is lost or written twice.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "qvex/console.h"
#include "qvex/final_write.h"
#include "qvex/output_batch.h"
#include "qvex/status_line.h"

namespace qvex {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

pid_t writerTid = 0;  // the thread that writes standard output; 0 until StopFlushes
// The write in progress on that thread: what the system has not taken of it yet.
const char* volatile pieceAt = nullptr;
volatile size_t pieceLeft = 0;
volatile sig_atomic_t inWrite = 0;      // the thread is inside the write call
volatile sig_atomic_t pendingStop = 0;  // a stop signal that came meanwhile

// Signal-safe: writes the rest of the write in progress and what is held back, then ends the
// process by `sig` as if the program had not caught it. Never returns.
[[noreturn]] void EndBySignal(int sig) {
  // A second stop signal waits: called outside the handler, this would otherwise run twice
  // over. FinalWrite keeps a reader that is gone or stalled from ending or holding the process.
  sigset_t held;
  sigemptyset(&held);
  for (const int stop : kStopSignals) sigaddset(&held, stop);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
  BatchCompleteAppend();
  // The status line was erased before the write in progress began; one drawn since goes now.
  EraseStatusLineFinal();
  // The held-back bytes come after the write in progress; when it cannot be finished, they
  // would only follow a cut line.
  const size_t left = pieceLeft;
  if (left == 0 || FinalWrite(STDOUT_FILENO, pieceAt, left) == left) {
    const char* bytes;
    const size_t count = BatchTake(&bytes);
    FinalWrite(STDOUT_FILENO, bytes, count);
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
  EraseStatusLineFinal();
  const char* bytes;
  const size_t count = BatchTake(&bytes);
  if (count > 0) FinalWrite(STDOUT_FILENO, bytes, count);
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
