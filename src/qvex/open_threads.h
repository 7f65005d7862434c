// Opens ahead on a few threads: for a reader whose system has no asynchronous open, the next
// files are opened with OpenForRead on threads of their own, so that several opens are in flight
// while the calling thread reads. Each open has an open place (below kOpenPlaces) as its mailbox.
//
// Error contract: a failed open ends with kInvalidFile and leaves the error the open met (on the
// thread that made it) for LastSysError() on the thread that waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "qvex/async_reader.h"
#include "qvex/file.h"

namespace qvex {

class OpenThreads {
 public:
  // Up to `maxThreads` threads, started as opens wait for one. None: every open is made by the
  // thread that waits for it.
  explicit OpenThreads(uint32_t maxThreads);
  // Ends the threads (an open a thread has begun is finished first; those none has taken are
  // dropped) and closes the files of the opens that ended but were never waited for.
  ~OpenThreads();

  OpenThreads(const OpenThreads&) = delete;
  OpenThreads& operator=(const OpenThreads&) = delete;

  // Starts opening `file` in `place` as OpenForRead(file, useCache) would; `file.path` must stay
  // as it is until Wait has ended the open. False when the place is taken or out of range, or
  // when threads were wanted and none can be started: the caller opens the file itself then.
  bool Issue(uint32_t place, const FileRef& file, bool useCache);

  // True when the open in `place` has ended (or there is none), without waiting for it.
  bool Ended(uint32_t place);

  // Ends the open in `place`: makes it here when no thread has taken it yet, otherwise waits for
  // it. Its file and `*cached` as OpenForRead gives them; kInvalidFile with the error when it
  // failed, or with InvalidArgumentError() when the place has no open.
  FileHandle Wait(uint32_t place, bool* cached);

 private:
  struct Place {
    bool inFlight = false;
    bool taken = false;  // a thread makes the open (or has made it)
    bool done = false;
    FileRef file;
    bool useCache = false;
    FileHandle opened = kInvalidFile;
    bool cached = false;
    int error = 0;
  };

  // Starts one more thread when an open waits that no idle thread will take; false when none can
  // be started.
  bool AddThreadIfNeeded();
  void Serve();
  // Makes the open of `place`, taken by the caller, with the lock released meanwhile.
  void Perform(Place& p, std::unique_lock<std::mutex>& lock);

  const uint32_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable ended_;
  std::deque<uint32_t> queue_;  // places whose open no thread has taken yet, oldest first
  Place places_[kOpenPlaces];
  std::vector<std::thread> threads_;
  uint32_t idle_ = 0;          // threads waiting for an open
  bool startRefused_ = false;  // a thread could not be started: no more are tried
  bool stopping_ = false;
};

namespace testing {
// While `fail` is set, OpenThreads cannot start a thread, as at the process's thread limit.
// Tests only: the program never calls it.
void FailOpenThreadStarts(bool fail);
}  // namespace testing

}  // namespace qvex
