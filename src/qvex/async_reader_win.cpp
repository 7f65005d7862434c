// Windows body of async_reader.h: ReadFile on an overlapped handle, one OVERLAPPED and one event
// per slot, GetOverlappedResult to wait. Windows has no asynchronous open: the next files are
// opened on a few threads of the reader's own (open_threads.h), while the reads stay on the
// calling thread, where CancelIo can reach them.
#include <windows.h>

#include <vector>

#include "qvex/async_reader.h"
#include "qvex/open_threads.h"

namespace qvex {

namespace {

// Enough opens in flight for a disk to fetch several files' records at once, without a thread
// for each open place.
constexpr uint32_t kOpenThreads = 4;

class Win32Reader final : public AsyncReader {
 public:
  ~Win32Reader() override {
    for (Slot& s : slots_) {
      if (s.event) CloseHandle(s.event);
    }
  }

  // Makes `count` slots, each with its own event; false (with the error) when one cannot be made.
  bool Init(uint32_t count) {
    slots_.resize(count);
    for (Slot& s : slots_) {
      // Auto-reset and unnamed. Each slot's event is waited on by one thread only, through
      // GetOverlappedResult, which looks at the OVERLAPPED's status before it waits, so the
      // signal of a read that has already ended is never needed and cannot be lost. ReadFile
      // itself resets the event when it starts a read.
      s.event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      if (!s.event) return false;
    }
    return true;
  }

  IssueResult Issue(FileHandle file, bool, uint32_t slot, uint64_t offset, void* buffer,
                    uint32_t request, uint32_t* transferred) override {
    if (lost_) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return IssueResult::kFailed;
    }
    OVERLAPPED& ov = slots_[slot].overlapped;
    ov = OVERLAPPED{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    ov.hEvent = slots_[slot].event;
    DWORD count = 0;
    // A read the system can satisfy at once (from the cache, or at the end of the file) returns
    // TRUE even on an overlapped handle, and then `count` is already valid.
    if (ReadFile(file, buffer, request, &count, &ov)) {
      *transferred = count;
      return IssueResult::kCompleted;
    }
    const DWORD err = GetLastError();
    // A read that starts at or past the end of the file fails with ERROR_HANDLE_EOF; to the ring
    // that is a read of nothing, as on every other system.
    if (err == ERROR_HANDLE_EOF) {
      *transferred = 0;
      return IssueResult::kCompleted;
    }
    return err == ERROR_IO_PENDING ? IssueResult::kPending : IssueResult::kFailed;
  }

  bool Wait(FileHandle file, uint32_t slot, uint32_t* transferred) override {
    DWORD count = 0;
    OVERLAPPED& ov = slots_[slot].overlapped;
    if (!GetOverlappedResult(file, &ov, &count, TRUE)) {
      const DWORD err = GetLastError();
      // A wait that failed while the read still runs (the event could not be waited on) leaves
      // the system free to write into the buffer later.
      if (!HasOverlappedIoCompleted(&ov)) lost_ = true;
      if (err != ERROR_HANDLE_EOF || lost_) {
        SetLastError(err);
        return false;
      }
      count = 0;
    }
    *transferred = count;
    return true;
  }

  bool Lost() const override { return lost_; }

  bool OpensFiles() const override { return true; }

  bool IssueOpen(uint32_t place, const FileRef& file, bool useCache) override {
    return opens_.Issue(place, file, useCache);
  }

  bool OpenEnded(uint32_t place) override { return opens_.Ended(place); }

  FileHandle WaitOpen(uint32_t place, bool* cached) override { return opens_.Wait(place, cached); }

  void CancelAll(FileHandle file) override {
    // CancelIo cancels only the reads the calling thread issued; the ring issues and waits on one
    // thread. (CancelIoEx, which would not care, does not exist before Windows 6.0.)
    CancelIo(file);
  }

 private:
  struct Slot {
    OVERLAPPED overlapped{};
    HANDLE event = nullptr;
  };
  std::vector<Slot> slots_;
  bool lost_ = false;  // a read's end could not be learnt
  OpenThreads opens_{kOpenThreads};
};

}  // namespace

std::unique_ptr<AsyncReader> CreateAsyncReader(uint32_t slots) {
  auto reader = std::make_unique<Win32Reader>();
  if (!reader->Init(slots)) return nullptr;
  return reader;
}

}  // namespace qvex
