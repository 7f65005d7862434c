// The hashing job: set-up of the read buffers, the queue of files and the per-file steps around
// the read ring.
#include "hash/file_hasher.h"

#include "qvex/sys_error.h"

namespace sumrix::hash {

namespace {

bool crossFileReads = true;  // test seam

}  // namespace

void testing::SetCrossFileReads(bool on) {
  crossFileReads = on;
}

TFileHasher::TFileHasher(Reporter& reporter, uint32_t flags, uint32_t ioUnit, uint32_t ovl)
    : flags(flags), ioUnit(ioUnit), ovl(ovl), reporter_(reporter), crossFile_(crossFileReads) {
  queue_.resize(QueueCapacity());
}

TFileHasher::~TFileHasher() {
  DropQueued();
}

uint32_t TFileHasher::QueueCapacity() const {
  if (!crossFile_ || ovl <= 1) return 1;
  return ovl < kMaxQueuedFiles ? ovl : kMaxQueuedFiles;
}

bool TFileHasher::Setup(std::unique_ptr<qvex::AsyncReader> reader) {
  const uint64_t total = uint64_t{ovl} * ioUnit;
  if (ovl == 0 || !IsValidIoUnit(ioUnit) || total > UINT32_MAX) {
    qvex::SetLastSysError(qvex::InvalidArgumentError());
    return false;
  }
  if (!block.Reserve(static_cast<uint32_t>(total), 0)) return false;
  if (!reader) reader = qvex::CreateAsyncReader(ovl);
  if (!reader) {
    block.Free();
    return false;
  }
  reader_ = std::move(reader);
  slots.assign(ovl, ReadSlot{});
  for (uint32_t i = 0; i < ovl; ++i) slots[i].buffer = block.base + uint64_t{i} * ioUnit;
  return true;
}

bool TFileHasher::HashFile(const qvex::FileRef& entry) {
  FinishQueued(false);
  Admit(entry, nullptr, HashAlgo::none);
  return FinishOldest();
}

bool TFileHasher::QueueFile(const qvex::FileRef& entry, bool dropOnFailure) {
  return QueueFile(entry, dropOnFailure, nullptr, HashAlgo::none);
}

bool TFileHasher::QueueFile(const qvex::FileRef& entry, bool dropOnFailure,
                            const qvex::NChar* shownName, HashAlgo algo) {
  for (;;) {
    while (queueCount_ >= QueueCapacity()) {
      if (!FinishOldestOrStop(dropOnFailure)) return false;
    }
    Admit(entry, shownName, algo);
    const QueuedFile& last = Queued(queueCount_ - 1);
    if (queueCount_ == 1 || last.step != QueuedFile::Step::kOpenFailed ||
        !qvex::IsHandleLimitError(last.error)) {
      break;
    }
    // The files opened ahead took the last handles: the file is opened again once the oldest
    // has been finished, as it would have been without them.
    --queueCount_;
    --nextTicket_;
    if (!FinishOldestOrStop(dropOnFailure)) return false;
  }
  // Files are finished one after the other when cross-file reads are off, and whenever the
  // newest file waits for slots that only finishing older ones frees.
  for (;;) {
    if (queueCount_ == 0) return true;
    const QueuedFile& last = Queued(queueCount_ - 1);
    const bool waits = last.step == QueuedFile::Step::kOpened && !last.hasSlots;
    if (crossFile_ && !waits) return true;
    if (!FinishOldestOrStop(dropOnFailure)) return false;
  }
}

bool TFileHasher::FinishQueued(bool dropOnFailure) {
  while (queueCount_ > 0) {
    if (!FinishOldestOrStop(dropOnFailure)) return false;
  }
  return true;
}

void TFileHasher::Admit(const qvex::FileRef& entry, const qvex::NChar* shownName, HashAlgo algo) {
  QueuedFile& f = Queued(queueCount_++);
  // The copy keeps its capacity from file to file.
  f.nameCopy.assign(shownName != nullptr ? shownName : entry.path + entry.nameIndex);
  f.name = f.nameCopy.c_str();
  f.algo = algo;
  f.ticket = nextTicket_++;
  f.error = f.issueError = 0;
  f.file = qvex::kInvalidFile;
  f.cached = f.toEnd = f.hasSlots = f.readsWait = false;
  f.wouldBlockRetries = 0;
  f.size = f.issued = f.done = f.fed = 0;
  if (!reader_) {
    f.step = QueuedFile::Step::kNoReader;
    return;
  }
  // A device, pipe or socket found in a directory is not opened: opening some devices acts on
  // them (a tape rewinds on close, a watchdog arms). None has a size to read against.
  if (entry.special) {
    f.step = QueuedFile::Step::kSpecial;
    f.error = qvex::NoSizeError();
    return;
  }
  f.file = qvex::OpenForRead(entry, (flags & kUseCache) != 0, &f.cached);
  if (f.file == qvex::kInvalidFile) {
    f.step = QueuedFile::Step::kOpenFailed;
    f.error = qvex::LastSysError();
    return;
  }
  // procfs, sysfs and the like report 0 or a page for files with content: such a file is read to
  // its end and counted with what it held. Any other file must deliver exactly its size.
  // What the listing showed as a regular file must still be one: a FIFO or a device put in its
  // place since is closed unread.
  if (!qvex::GetFileSize64(f.file, entry.regular, &f.size, &f.toEnd)) {
    f.step = QueuedFile::Step::kSizeFailed;
    f.error = qvex::LastSysError();
    qvex::CloseFile(f.file);
    f.file = qvex::kInvalidFile;
    return;
  }
  f.step = QueuedFile::Step::kOpened;
  f.plan = f.toEnd ? ReadPlan{ioUnit, 1, 1} : ChooseReadPlan(f.size, ioUnit, ovl);
  StartQueued();
}

bool TFileHasher::FinishOldest() {
  QueuedFile& f = Queued(0);
  bool ok = false;
  if (!reader_) {
    reporter_.Print(LineKind::kFailure, NT("Can't allocate %lld bytes of read buffers (%d)\n"),
                    static_cast<long long>(uint64_t{ovl} * ioUnit), setupError_);
  } else if (!StartDigest(f.algo, f.name)) {
    // Told by StartDigest.
  } else {
    switch (f.step) {
      case QueuedFile::Step::kNoReader:
        break;  // no reader then means none now: told above
      case QueuedFile::Step::kSpecial:
      case QueuedFile::Step::kSizeFailed:
        reporter_.Print(LineKind::kFailure, NT("Can't get size \"%s\" (%d)\n"), f.name, f.error);
        break;
      case QueuedFile::Step::kOpenFailed:
        reporter_.Print(LineKind::kFailure, NT("Can't open \"%s\" (%d)\n"), f.name, f.error);
        break;
      case QueuedFile::Step::kOpened:
        // Every file before it is done, so its slots are free, if it had none yet.
        if (f.hasSlots || TakeSlots(f)) {
          ok = f.toEnd ? ReadAllToEnd(f) : ConsumeReads(f);
          ok = ok && FinishFile(f.name, f.toEnd ? f.fed : f.size);
        }
        break;
    }
  }
  if (!ok) ++failCount;
  reporter_.FileEnded(ok, f.step == QueuedFile::Step::kOpenFailed ? f.error : 0);
  // Reads started ahead for a file that failed before its reads were taken.
  EndReads(f);
  if (f.hasSlots) ReleaseSlots(f);
  qvex::CloseFile(f.file);
  f.file = qvex::kInvalidFile;
  queueHead_ = (queueHead_ + 1) % queue_.size();
  --queueCount_;
  StartQueued();
  return ok;
}

bool TFileHasher::StartDigest(HashAlgo algo, const qvex::NChar* name) {
  // A list may name another algorithm for each file; the run's own digest is only reset.
  if (algo == HashAlgo::none || algo == hasher.algo()) {
    if (hasher.Reset()) return true;
    reporter_.Print(LineKind::kFailure, NT("Digest Reset err in \"%s\"\n"), name);
    return false;
  }
  if (hasher.Init(algo)) return true;
  reporter_.Print(LineKind::kFailure, NT("Can't set up the %s digest for \"%s\"\n"), AlgoName(algo),
                  name);
  return false;
}

bool TFileHasher::FinishOldestOrStop(bool dropOnFailure) {
  const uint64_t ticket = Queued(0).ticket;
  const bool ok = FinishOldest();
  if (!reporter_.Stopped() && (ok || !dropOnFailure)) return true;
  stoppedTicket_ = ticket;
  DropQueued();
  return false;
}

void TFileHasher::DropQueued() {
  for (uint32_t i = 0; i < queueCount_; ++i) {
    QueuedFile& f = Queued(i);
    EndReads(f);
    f.hasSlots = false;
    qvex::CloseFile(f.file);
    f.file = qvex::kInvalidFile;
  }
  queueHead_ = queueCount_ = 0;
  slotHead_ = slotsUsed_ = 0;
}

void TFileHasher::EndReads(QueuedFile& f) {
  if (!f.hasSlots || !reader_) return;
  for (uint32_t k = 0; k < f.plan.slots; ++k) {
    if (slots[(f.base + k) % ovl].wanted == 0) continue;
    // No read may outlive its file: each is cancelled and waited for before the handle closes
    // and another file reuses its buffer.
    reader_->CancelAll(f.file);
    SettleReads(f);
    return;
  }
}

void TFileHasher::StartQueued() {
  if (!reader_) return;
  bool started = false;
  for (uint32_t i = 0; i < queueCount_; ++i) {
    QueuedFile& f = Queued(i);
    if (f.step != QueuedFile::Step::kOpened) continue;
    // Slots go round the ring in queue order, so that they come free in the order they are
    // taken; a file that cannot have its slots yet keeps every later one waiting too.
    if (!f.hasSlots && !TakeSlots(f)) break;
    // A file read to its end learns its length on the way: its reads start when its turn comes.
    if (!f.toEnd && f.issued == 0 && f.issueError == 0) {
      IssueBatch(f);
      started = true;
    }
  }
  // The device gets the new reads now, not when the walk next waits: it may have nothing else
  // to do meanwhile.
  if (started) reader_->Flush();
}

bool TFileHasher::TakeSlots(QueuedFile& f) {
  if (ovl - slotsUsed_ < f.plan.slots) return false;
  f.base = (slotHead_ + slotsUsed_) % ovl;
  slotsUsed_ += f.plan.slots;
  f.hasSlots = true;
  return true;
}

void TFileHasher::ReleaseSlots(QueuedFile& f) {
  // The oldest holder gives its slots back: the slots in use stay one run round the ring.
  slotHead_ = (slotHead_ + f.plan.slots) % ovl;
  slotsUsed_ -= f.plan.slots;
  if (slotsUsed_ == 0) slotHead_ = 0;
  f.hasSlots = false;
}

uint32_t TFileHasher::SlotOf(const QueuedFile& f, uint64_t read) const {
  return static_cast<uint32_t>((f.base + read % f.plan.slots) % ovl);
}

bool TFileHasher::FinishFile(const qvex::NChar* name, uint64_t length) {
  // A digest the library could not finish has no value to show: the buffer would hold whatever
  // was there before.
  uint8_t digest[kMaxDigestSize];
  if (!hasher.Final(digest)) {
    reporter_.Print(LineKind::kFailure, NT("Digest Final err in \"%s\"\n"), name);
    return false;
  }
  qvex::NChar hex[2 * kMaxDigestSize + 1];
  HexDigest(digest, DigestSize(hasher.algo()), hex);
  reporter_.Result(hex, hasher.algo(), name);
  if (length > 0) {
    ++fileCount;
    byteCount += length;
  }
  return true;
}

void TFileHasher::RetireReader() {
  // The reader could not learn the end of a read, so the system may still write into the
  // block: it stays mapped and is never used again, and the job goes on with a new block and a
  // new reader. The reads queued files had started went with it: they start again.
  reader_.reset();
  block.Abandon();
  slots.clear();
  for (QueuedFile& f : queue_) {
    f.hasSlots = false;
    f.issued = f.done = f.fed = 0;
    f.issueError = 0;
  }
  slotHead_ = slotsUsed_ = 0;
  if (!Setup()) setupError_ = qvex::LastSysError();
}

}  // namespace sumrix::hash
