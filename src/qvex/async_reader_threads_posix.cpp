// POSIX body of async_reader_threads_posix.h: where io_uring cannot be had, a few threads serve
// the slots with pread. PreadOnce and PreadBeside, which the io_uring reader shares, are here too.
//
// Each slot is a mailbox: Issue posts a job, a worker fills the slot's buffer and marks it done,
// Wait takes the result; a job no worker has taken yet (at the thread limit there may be no
// worker at all) is done by Wait itself. The ring keeps consuming in file order whatever order
// the workers finish.
//
// The workers open files too, so that the inodes of several files are fetched at once: an open
// is a job like a read, with an open place as its mailbox.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "qvex/async_reader_threads_posix.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/signal_stack_posix.h"
#include "qvex/sys_error.h"

namespace qvex {

namespace {

constexpr uint32_t kMaxThreads = 4;

bool failThreadStarts = false;  // test seam

class PreadThreadReader final : public AsyncReader {
 public:
  PreadThreadReader(uint32_t slots, uint32_t threads) : slots_(slots) {
    const uint32_t n = slots < threads ? slots : threads;
    workers_.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      // At the process's thread limit a thread cannot start (EAGAIN). The reader then does with
      // the workers it has, or none: Wait makes a read no worker has taken itself.
      try {
        if (failThreadStarts) throw std::system_error(EAGAIN, std::generic_category());
        workers_.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  ~PreadThreadReader() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    jobReady_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  bool OpensFiles() const override { return true; }

  bool IssueOpen(uint32_t place, const FileRef& file, bool useCache) override {
    if (place >= kOpenPlaces) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (opens_[place].inFlight) return false;
      opens_[place] = OpenState{true, false, kInvalidFile, 0, false};
      queue_.push_back(Job{kInvalidFile, place, 0, nullptr, 0, true, file, useCache});
    }
    jobReady_.notify_one();
    return true;
  }

  bool OpenEnded(uint32_t place) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return !opens_[place].inFlight || opens_[place].done;
  }

  FileHandle WaitOpen(uint32_t place, bool* cached) override {
    std::unique_lock<std::mutex> lock(mutex_);
    OpenState& o = opens_[place];
    if (!o.inFlight) {
      SetLastSysError(EINVAL);
      return kInvalidFile;
    }
    // An open that no worker has taken yet is made here rather than waited for.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (!it->open || it->slot != place) continue;
      const Job job = *it;
      queue_.erase(it);
      Perform(job, lock);
      break;
    }
    slotDone_.wait(lock, [&o] { return o.done; });
    o.inFlight = false;
    if (o.file == kInvalidFile) {
      SetLastSysError(o.error);
      return kInvalidFile;
    }
    *cached = o.cached;
    return o.file;
  }

  IssueResult Issue(FileHandle file, bool, uint32_t slot, uint64_t offset, void* buffer,
                    uint32_t request, uint32_t*) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[slot] = SlotState{true, false, 0, 0};
      queue_.push_back(
          Job{file, slot, offset, static_cast<char*>(buffer), request, false, {}, false});
    }
    jobReady_.notify_one();
    return IssueResult::kPending;
  }

  bool Wait(FileHandle, uint32_t slot, uint32_t* transferred) override {
    std::unique_lock<std::mutex> lock(mutex_);
    SlotState& s = slots_[slot];
    if (!s.inFlight) {
      SetLastSysError(EINVAL);
      return false;
    }
    // A read that no worker has taken yet is made here rather than waited for.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->open || it->slot != slot) continue;
      const Job job = *it;
      queue_.erase(it);
      Perform(job, lock);
      break;
    }
    slotDone_.wait(lock, [&s] { return s.done; });
    s.inFlight = false;
    if (s.error != 0) {
      SetLastSysError(s.error);
      return false;
    }
    *transferred = s.bytes;
    return true;
  }

  bool ReadsBeside() const override { return true; }

  BesideRead ReadBeside(FileHandle file, uint64_t offset, void* buffer, uint32_t request,
                        bool mayWait, uint32_t* transferred) override {
    return PreadBeside(file, offset, buffer, request, mayWait, transferred);
  }

  void CancelAll(FileHandle file) override {
    // Reads not yet started are dropped and end with ECANCELED; running ones finish normally.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->open || it->file != file) {
        ++it;
        continue;
      }
      SlotState& s = slots_[it->slot];
      s.done = true;
      s.error = ECANCELED;
      it = queue_.erase(it);
    }
    slotDone_.notify_all();
  }

 private:
  struct Job {
    FileHandle file;
    uint32_t slot;  // the open place, for an open
    uint64_t offset;
    char* buffer;
    uint32_t request;
    bool open;  // an open of `ref`, not a read
    FileRef ref;
    bool useCache;
  };
  struct OpenState {
    bool inFlight = false;
    bool done = false;
    FileHandle file = kInvalidFile;
    int error = 0;
    bool cached = false;
  };
  struct SlotState {
    bool inFlight = false;
    bool done = false;
    uint32_t bytes = 0;
    int error = 0;
  };

  void Serve() {
    // A crash on this thread must find stack for the crash handler, as on the main thread.
    const ScopedSignalStack signalStack;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      jobReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to serve
      const Job job = queue_.front();
      queue_.pop_front();
      Perform(job, lock);
    }
  }

  // Makes the read or the open of `job`, taken off the queue, with the lock released meanwhile.
  void Perform(const Job& job, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    if (job.open) {
      bool cached = false;
      const FileHandle file = OpenForRead(job.ref, job.useCache, &cached);
      const int error = file == kInvalidFile ? LastSysError() : 0;
      lock.lock();
      opens_[job.slot] = OpenState{true, true, file, error, cached};
      slotDone_.notify_all();
      return;
    }
    int error = 0;
    const uint32_t bytes = PreadOnce(job.file, job.buffer, job.request, job.offset, &error);
    lock.lock();
    slots_[job.slot].bytes = bytes;
    slots_[job.slot].error = error;
    slots_[job.slot].done = true;
    slotDone_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable slotDone_;
  std::deque<Job> queue_;
  std::vector<SlotState> slots_;
  OpenState opens_[kOpenPlaces];
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace

uint32_t PreadOnce(FileHandle file, void* buffer, uint32_t request, uint64_t offset, int* error) {
  // One call, not a loop to the request's end: a small file's read delivers the whole file and
  // the end of it at once, and a second call would only learn the end again.
  const ssize_t n =
      RetryOnEintr([&] { return pread(file, buffer, request, static_cast<off_t>(offset)); });
  if (n < 0) {
    *error = errno;
    return 0;
  }
  return static_cast<uint32_t>(n);
}

BesideRead PreadBeside(FileHandle file, uint64_t offset, void* buffer, uint32_t request,
                       bool mayWait, uint32_t* transferred) {
#if defined(RWF_NOWAIT)
  // A kernel or a file system that does not know the flag refuses it; every read after is a
  // plain one.
  static std::atomic<bool> noWaitRefused{false};
  if (!mayWait && !noWaitRefused.load(std::memory_order_relaxed)) {
    iovec piece{buffer, request};
    const ssize_t n = RetryOnEintr(
        [&] { return preadv2(file, &piece, 1, static_cast<off_t>(offset), RWF_NOWAIT); });
    if (n >= 0) {
      *transferred = static_cast<uint32_t>(n);
      return BesideRead::kDone;
    }
    if (errno == EAGAIN) {
      // The device works on it meanwhile; the caller goes on with something else.
      posix_fadvise(file, static_cast<off_t>(offset), request, POSIX_FADV_WILLNEED);
      return BesideRead::kNotCached;
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return BesideRead::kFailed;
    noWaitRefused.store(true, std::memory_order_relaxed);
  }
#endif
  int error = 0;
  *transferred = PreadOnce(file, buffer, request, offset, &error);
  if (error == 0) return BesideRead::kDone;
  errno = error;
  return BesideRead::kFailed;
}

void testing::FailReaderThreadStarts(bool fail) {
  failThreadStarts = fail;
}

std::unique_ptr<AsyncReader> CreatePreadThreadReader(uint32_t slots) {
  return std::make_unique<PreadThreadReader>(slots, kMaxThreads);
}

std::unique_ptr<AsyncReader> CreatePreadThreadPool(uint32_t slots, uint32_t threads) {
  return std::make_unique<PreadThreadReader>(slots, threads);
}

}  // namespace qvex
