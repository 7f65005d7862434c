// Body of open_threads.h: host-independent, since it opens through file.h and starts standard
// threads (mingw's posix thread model gives them to both Windows builds).
//
// A thread that faults while it opens reaches the crash handler like any other thread: on Windows
// the handler is process-wide and needs nothing per thread. (POSIX readers open on threads of
// their own, which set up their signal stacks.)
#include "qvex/open_threads.h"

#include <cerrno>
#include <system_error>

#include "qvex/sys_error.h"

namespace qvex {

namespace {

bool failThreadStarts = false;  // test seam

}  // namespace

void testing::FailOpenThreadStarts(bool fail) {
  failThreadStarts = fail;
}

OpenThreads::OpenThreads(uint32_t maxThreads) : maxThreads_(maxThreads) {}

OpenThreads::~OpenThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
  // The job may drop its queue with opens still in flight: their files go with the threads.
  for (Place& p : places_) {
    if (p.inFlight && p.done) CloseFile(p.opened);
  }
}

bool OpenThreads::Issue(uint32_t place, const FileRef& file, bool useCache) {
  if (place >= kOpenPlaces) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Place& p = places_[place];
    if (p.inFlight) return false;
    if (!AddThreadIfNeeded() && maxThreads_ > 0 && threads_.empty()) return false;
    p = Place{};
    p.inFlight = true;
    p.file = file;
    p.useCache = useCache;
    queue_.push_back(place);
  }
  queued_.notify_one();
  return true;
}

bool OpenThreads::Ended(uint32_t place) {
  if (place >= kOpenPlaces) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  const Place& p = places_[place];
  return !p.inFlight || p.done;
}

FileHandle OpenThreads::Wait(uint32_t place, bool* cached) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (place >= kOpenPlaces || !places_[place].inFlight) {
    SetLastSysError(InvalidArgumentError());
    return kInvalidFile;
  }
  Place& p = places_[place];
  if (!p.taken) {
    // No thread has taken it yet (or there is none): made here rather than waited for.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (*it != place) continue;
      queue_.erase(it);
      break;
    }
    Perform(p, lock);
  }
  ended_.wait(lock, [&p] { return p.done; });
  p.inFlight = false;
  if (p.opened == kInvalidFile) {
    SetLastSysError(p.error);
    return kInvalidFile;
  }
  *cached = p.cached;
  return p.opened;
}

bool OpenThreads::AddThreadIfNeeded() {
  // One thread per open waiting for one, up to the most wanted: a run of one file starts none.
  if (queue_.size() < idle_ || threads_.size() >= maxThreads_ || startRefused_) return false;
  // At the process's thread limit a thread cannot start; the threads started so far do the work.
  try {
    if (failThreadStarts) throw std::system_error(EAGAIN, std::generic_category());
    threads_.emplace_back([this] { Serve(); });
  } catch (const std::system_error&) {
    startRefused_ = true;
    return false;
  }
  return true;
}

void OpenThreads::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // Opens nobody has waited for yet are not begun once the reader goes.
    if (stopping_) return;
    Place& p = places_[queue_.front()];
    queue_.pop_front();
    Perform(p, lock);
  }
}

void OpenThreads::Perform(Place& p, std::unique_lock<std::mutex>& lock) {
  p.taken = true;
  const FileRef file = p.file;
  const bool useCache = p.useCache;
  lock.unlock();
  bool cached = false;
  const FileHandle opened = OpenForRead(file, useCache, &cached);
  // The error number is the opening thread's own: taken here, handed over by Wait.
  const int error = opened == kInvalidFile ? LastSysError() : 0;
  lock.lock();
  p.opened = opened;
  p.cached = cached;
  p.error = error;
  p.done = true;
  ended_.notify_all();
}

}  // namespace qvex
