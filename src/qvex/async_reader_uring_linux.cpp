// Linux body of async_reader_uring_linux.h: the io_uring reader.
//
// Reads issued back to back are queued in the submission ring and handed to the kernel together
// by the first Wait (or Flush), so a batch of reads costs one system call. Completions arrive in
// any order and are parked in their slot until the ring asks for that slot.
//
// A small read through the cache goes through the ring as well: the kernel copies it out of the
// cache inside the call that submits its batch, so the reads of several small files cost one
// system call between them, and a block the cache lacks goes to the kernel's workers. A large
// one goes to two copier threads instead, so that the copies run beside the hashing of the blocks
// before them rather than inside the submitting call, on this thread.
//
// Files are closed through the ring, where the kernel can skip the completions of closes that
// succeed: a close is held back until the next batch goes to the kernel, and travels with it.
//
// Files are opened through the ring too, where the kernel offers openat there: an open whose
// inode is cached ends inside the submitting call, one that must read it from the device goes
// to the kernel's workers, so the inodes of several files are fetched at once.
#include <fcntl.h>
#include <liburing.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "qvex/async_reader_threads_posix.h"
#include "qvex/async_reader_uring_linux.h"
#include "qvex/file_linux.h"
#include "qvex/processors.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/sys_error.h"

namespace qvex {

namespace {

constexpr uint64_t kCancelTag = ~uint64_t{0};      // user_data of cancel requests, never a slot
constexpr uint64_t kOpenTag = uint64_t{1} << 62;   // user_data of opens: this bit and the place
constexpr uint64_t kCloseTag = uint64_t{1} << 61;  // user_data of closes, posted only on failure
constexpr uint32_t kMaxRefusals = 1000;            // about a second of EAGAIN or EBUSY, 1 ms apart

// Reads through the cache of at least this many bytes go to the copiers. Below it, handing a copy
// to another thread and waking this one again costs about as much as the copy.
constexpr uint32_t kCopierMinRequest = 256 * 1024;
// One copier is slower than the memory it copies to; two, beside the hashing thread, keep up with
// the digest on two cores, and more only take turns with it there.
constexpr uint32_t kCopierThreads = 2;

struct InjectedReapFailure {
  int error = 0;
  uint32_t count = 0;
};
InjectedReapFailure injectedReapFailure;

// liburing returns -errno; the system-call form (-1, the number in errno) is what RetryOnEintr
// and LastSysError read.
int FromUring(int rc) {
  if (rc >= 0) return rc;
  SetLastSysError(-rc);
  return -1;
}

class UringReader final : public AsyncReader {
 public:
  explicit UringReader(uint32_t slots) : slots_(slots) {}
  ~UringReader() override {
    CloseHeldBack();
    if (initialized_) io_uring_queue_exit(&ring_);
  }

  bool Init() {
    io_uring_params params{};
    // Every slot may be in flight at once, so the completion queue must hold them all; the
    // submission queue only needs to hold one batch before it is submitted, and is refilled,
    // beside the closes held back for it: a close must not push a batch out early.
    params.flags = IORING_SETUP_CQSIZE;
    params.cq_entries = static_cast<uint32_t>(slots_.size()) + kOpenPlaces + 1;
    const unsigned sqEntries =
        (slots_.size() < 256 ? static_cast<unsigned>(slots_.size()) : 256) + kMaxHeldCloses;
    const int rc = io_uring_queue_init_params(sqEntries, &ring_, &params);
    if (rc < 0) {
      SetLastSysError(-rc);
      return false;
    }
    initialized_ = true;
    if (io_uring_probe* probe = io_uring_get_probe_ring(&ring_)) {
      opensFiles_ = io_uring_opcode_supported(probe, IORING_OP_OPENAT) != 0;
      // Without skipped completions every close would take a place in the completion queue,
      // which holds only as many as the reads and opens in flight.
      closesFiles_ = io_uring_opcode_supported(probe, IORING_OP_CLOSE) != 0 &&
                     (params.features & IORING_FEAT_CQE_SKIP) != 0;
      io_uring_free_probe(probe);
    }
    // A handle whose close is held back still counts against the process's limit, where the
    // walk's directories and the files opened ahead need their own: under a low limit every
    // file is closed at once, as a plain close would.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur < kMinLimitToHoldCloses) {
      closesFiles_ = false;
    }
    if (closesFiles_) heldCloses_.reserve(kMaxHeldCloses);
    return true;
  }

  void CloseFile(FileHandle file) override {
    if (file < 0) return;
    if (!closesFiles_ || lostError_ != 0 || heldCloses_.size() >= kMaxHeldCloses) {
      close(file);
      return;
    }
    heldCloses_.push_back(file);
  }

  bool FlushCloses() override {
    if (heldCloses_.empty()) return false;
    if (lostError_ != 0) {
      CloseHeldBack();
      return true;
    }
    while (!heldCloses_.empty()) {
      const size_t before = heldCloses_.size();
      if (!Submit() && heldCloses_.size() == before) break;
    }
    CloseHeldBack();  // what the ring could not take
    return true;
  }

  bool OpensFiles() const override { return opensFiles_; }

  bool IssueOpen(uint32_t place, const FileRef& file, bool useCache) override {
    if (!opensFiles_ || lostError_ != 0 || place >= kOpenPlaces || opens_[place].inFlight) {
      return false;
    }
    // The closes held back go first: their handles are free for this open.
    PrepareCloses();
    io_uring_sqe* sqe = GetSqe();
    if (!sqe) return false;
    const bool relative = file.dir != kInvalidFile;
    io_uring_prep_openat(sqe, relative ? file.dir : AT_FDCWD,
                         relative ? file.path + file.nameIndex : file.path,
                         OpenFlagsForRead(useCache), 0);
    io_uring_sqe_set_data64(sqe, kOpenTag | place);
    opens_[place] = OpenState{true, false, 0, file, useCache};
    return true;
  }

  bool OpenEnded(uint32_t place) override {
    OpenState& o = opens_[place];
    if (!o.inFlight || o.done || lostError_ != 0) return true;
    ParkCompletions();  // what the kernel has posted, without a system call
    return o.done;
  }

  FileHandle WaitOpen(uint32_t place, bool* cached) override {
    OpenState& o = opens_[place];
    if (!o.inFlight) {
      SetLastSysError(EINVAL);
      return kInvalidFile;
    }
    while (!o.done) {
      if (lostError_ != 0 || !Reap()) {
        // The open may still end and its handle stay open unseen; the reader is lost anyway.
        o.inFlight = false;
        SetLastSysError(lostError_);
        return kInvalidFile;
      }
    }
    o.inFlight = false;
    if (o.result >= 0) {
      *cached = o.useCache;
      return o.result;
    }
    // A file system that refuses to bypass the cache: the file is read through it, as
    // OpenForRead does.
    if (o.result == -EINVAL && !o.useCache) return OpenForRead(o.file, true, cached);
    SetLastSysError(-o.result);
    return kInvalidFile;
  }

  IssueResult Issue(FileHandle file, bool cached, uint32_t slot, uint64_t offset, void* buffer,
                    uint32_t request, uint32_t* transferred) override {
    if (lostError_ != 0) {
      SetLastSysError(lostError_);
      return IssueResult::kFailed;
    }
    if (cached && request >= kCopierMinRequest && Copier()) {
      slots_[slot] = SlotState{true, false, 0, 0, file, true};
      return copier_->Issue(file, true, slot, offset, buffer, request, transferred);
    }
    io_uring_sqe* sqe = GetSqe();
    if (!sqe) return IssueResult::kFailed;
    io_uring_prep_read(sqe, file, buffer, request, offset);
    io_uring_sqe_set_data64(sqe, slot);
    slots_[slot] = SlotState{true, false, 0, 0, file, false};
    return IssueResult::kPending;
  }

  bool Wait(FileHandle file, uint32_t slot, uint32_t* transferred) override {
    SlotState& s = slots_[slot];
    if (!s.inFlight) {
      SetLastSysError(EINVAL);
      return false;
    }
    if (s.copied) {  // the ring's state has no part in it, lost or not
      s.inFlight = false;
      if (flushAtWait_) Flush();
      return copier_->Wait(file, slot, transferred);
    }
    if (lostError_ != 0) {
      SetLastSysError(lostError_);
      return false;
    }
    // A read the kernel ended inside an earlier submission is on the ring already; the reads
    // held for this wait then go now, as the wait makes no system call.
    if (!s.done) ParkCompletions();
    if (s.done && flushAtWait_) Flush();
    while (!s.done) {
      if (!Reap()) {
        SetLastSysError(lostError_);
        return false;
      }
    }
    s.inFlight = false;
    if (s.error != 0) {
      SetLastSysError(s.error);
      return false;
    }
    *transferred = s.bytes;
    return true;
  }

  bool Lost() const override { return lostError_ != 0; }

  // A read beside the ring is a plain one, which touches nothing of the ring's.
  bool ReadsBeside() const override { return true; }

  BesideRead ReadBeside(FileHandle file, uint64_t offset, void* buffer, uint32_t request,
                        bool mayWait, uint32_t* transferred) override {
    return PreadBeside(file, offset, buffer, request, mayWait, transferred);
  }

  void Flush() override {
    if (lostError_ == 0 && io_uring_sq_ready(&ring_) > 0) Submit();
  }

  // The next Wait hands over what is queued: in the call that waits, or at once when the read
  // it waits for has ended already.
  void FlushAtNextWait() override { flushAtWait_ = true; }

  void CancelAll(FileHandle file) override {
    if (copier_) copier_->CancelAll(file);
    if (lostError_ != 0) return;
    for (uint32_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].inFlight || slots_[i].done || slots_[i].copied || slots_[i].file != file) {
        continue;
      }
      io_uring_sqe* sqe = GetSqe();
      if (!sqe) return;  // the reads then run to their normal end
      io_uring_prep_cancel64(sqe, i, 0);
      io_uring_sqe_set_data64(sqe, kCancelTag);
    }
    Submit();
  }

 private:
  struct OpenState {
    bool inFlight = false;
    bool done = false;
    int result = 0;  // the descriptor, or -errno
    FileRef file;
    bool useCache = false;
  };
  struct SlotState {
    bool inFlight = false;
    bool done = false;
    // Kept apart: a read through the cache may deliver 2 GiB or more, which no signed 32-bit
    // result can hold.
    uint32_t bytes = 0;
    int error = 0;
    FileHandle file = -1;  // whose read it is, for CancelAll
    bool copied = false;   // the read is the copier's
  };

  // The copier threads, started at the first large read through the cache; null where one
  // processor would have to run them and the hashing in turns.
  AsyncReader* Copier() {
    if (!copier_ && !copierRefused_) {
      copierRefused_ = ProcessorCount() < 2;
      if (!copierRefused_) copier_ = CreatePreadThreadPool(slots_.size(), kCopierThreads);
    }
    return copier_.get();
  }

  io_uring_sqe* GetSqe() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (!sqe && Submit()) sqe = io_uring_get_sqe(&ring_);
    if (!sqe) SetLastSysError(EBUSY);
    return sqe;
  }

  // Puts the closes held back into the submission queue, as far as it has room.
  void PrepareCloses() {
    size_t taken = 0;
    for (; taken < heldCloses_.size(); ++taken) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      if (!sqe) break;
      io_uring_prep_close(sqe, heldCloses_[taken]);
      io_uring_sqe_set_flags(sqe, IOSQE_CQE_SKIP_SUCCESS);
      io_uring_sqe_set_data64(sqe, kCloseTag);
    }
    heldCloses_.erase(heldCloses_.begin(), heldCloses_.begin() + static_cast<ptrdiff_t>(taken));
  }

  // Closes what is still held back with plain closes: the ring is going, or lost.
  void CloseHeldBack() {
    for (const int file : heldCloses_) close(file);
    heldCloses_.clear();
  }

  bool Submit() {
    flushAtWait_ = false;
    PrepareCloses();
    return RetryOnEintr([&] { return FromUring(io_uring_submit(&ring_)); }) >= 0;
  }

  // io_uring_submit_and_wait for one completion, unless a test injects a failure.
  int SubmitAndWait() {
    flushAtWait_ = false;
    PrepareCloses();
    if (injectedReapFailure.count == 0) return io_uring_submit_and_wait(&ring_, 1);
    --injectedReapFailure.count;
    io_uring_submit(&ring_);
    return -injectedReapFailure.error;
  }

  // Submits what is queued, waits for at least one completion and parks every completion there
  // is in its slot. Refusals that pass are waited out; after any other failure, or a refusal
  // that lasts, the reads in flight are lost, and so is the reader.
  bool Reap() {
    for (uint32_t refusals = 0;;) {
      if (RetryOnEintr([&] { return FromUring(SubmitAndWait()); }) >= 0) break;
      const int err = LastSysError();
      // EAGAIN: the kernel lacked the resources for the submission; EBUSY: it holds completions
      // it could not post yet. Both pass once completions are taken off the ring.
      if ((err != EAGAIN && err != EBUSY) || ++refusals > kMaxRefusals) {
        lostError_ = err;
        return false;
      }
      if (ParkCompletions() > 0) return true;
      usleep(1000);
    }
    ParkCompletions();
    return true;
  }

  // Moves every completion on the ring into its slot; returns how many there were.
  unsigned ParkCompletions() {
    io_uring_cqe* cqe;
    unsigned head;
    unsigned seen = 0;
    io_uring_for_each_cqe(&ring_, head, cqe) {
      const uint64_t tag = io_uring_cqe_get_data64(cqe);
      if (tag < slots_.size()) {
        slots_[tag].done = true;
        slots_[tag].bytes = cqe->res >= 0 ? static_cast<uint32_t>(cqe->res) : 0;
        slots_[tag].error = cqe->res < 0 ? -cqe->res : 0;
      } else if (tag != kCancelTag && (tag & kOpenTag) != 0 && (tag & ~kOpenTag) < kOpenPlaces) {
        OpenState& o = opens_[tag & ~kOpenTag];
        o.done = true;
        o.result = cqe->res;
      }
      ++seen;
    }
    io_uring_cq_advance(&ring_, seen);
    return seen;
  }

  io_uring ring_{};
  bool initialized_ = false;
  int lostError_ = 0;  // the failure that lost the reads in flight; 0 while none was lost
  std::vector<SlotState> slots_;
  std::unique_ptr<AsyncReader> copier_;
  bool copierRefused_ = false;
  bool opensFiles_ = false;
  OpenState opens_[kOpenPlaces];
  bool closesFiles_ = false;
  bool flushAtWait_ = false;  // FlushAtNextWait was asked, and nothing was submitted since
  // Closes waiting for the next submission; past this many a file is closed at once.
  static constexpr size_t kMaxHeldCloses = kOpenPlaces;
  // The descriptor limit below which no close is held back: the held ones, the files queued
  // and the walk's directories then still leave most of it free.
  static constexpr rlim_t kMinLimitToHoldCloses = 1024;
  std::vector<int> heldCloses_;
};

}  // namespace

void testing::FailUringReaps(int error, uint32_t count) {
  injectedReapFailure = InjectedReapFailure{error, count};
}

std::unique_ptr<AsyncReader> CreateUringReader(uint32_t slots) {
  auto reader = std::make_unique<UringReader>(slots);
  if (!reader->Init()) return nullptr;
  return reader;
}

}  // namespace qvex
