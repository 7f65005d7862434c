// Who may take the crash path, and when a fault must end the process instead.
//
// The first fault of the process writes the crash files. A fault on another thread while they
// are written would end the process at once and cut the entry and the dump short, so that thread
// waits until both files are closed and the held-back output and the crash notice are out (for a
// bounded time, in case the first is stuck on something the second holds) and only then ends
// the process. From the prompt step on, and for a fault
// inside the crash path itself, the process ends at once: nothing is being written any more, and
// the prompt's own threads must never wait on each other.
//
// Crash-safe throughout (see safe_format.h): atomics and the sleep function handed in.
#pragma once

#include <atomic>
#include <cstdint>

namespace qvex::crash {

class CrashGate {
 public:
  // `nesting` is the process-wide nesting counter (ExceptionState); it is raised by the first
  // Enter and stays raised, since the process ends with that crash. `sleep` pauses the calling
  // thread for about `ms` milliseconds.
  CrashGate(std::atomic<int32_t>& nesting, void (*sleep)(uint32_t ms), uint32_t waitLimitMs)
      : nesting_(nesting), sleep_(sleep), waitLimitMs_(waitLimitMs) {}

  // True for the first call of the process: `thread` then owns the crash path. Every later call
  // is false; a thread of the crash path's own gets it at once, any other thread once the files
  // are closed or the wait limit has passed.
  bool Enter(uint64_t thread);

  // Counts `thread` as the crash path's own too (a thread it hands its work to).
  void AddWorkThread(uint64_t thread) { workThread_.store(thread); }

  // The crash files are done with, and what follows them out: the waiting threads may go, and no
  // fault waits any more.
  void CloseFiles() { filesClosed_.store(true); }

 private:
  static constexpr uint32_t kPollMs = 5;

  std::atomic<int32_t>& nesting_;
  void (*sleep_)(uint32_t ms);
  uint32_t waitLimitMs_;
  std::atomic<uint64_t> crashThread_{0};
  std::atomic<uint64_t> workThread_{0};
  std::atomic<bool> filesClosed_{false};
};

}  // namespace qvex::crash
