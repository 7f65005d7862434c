// The read ring: a file's bytes move into the digest with several reads in flight.
//
// Reads are issued in batches of up to S, each into its own slot, and consumed strictly in file
// order, so the order in which the system completes them never reaches the digest. The next
// batch is issued only when the previous one has been fed to the digest in full. A file's first
// batch may go out while the files queued before it are still being read. With refill, a big
// file's slot takes its next read as soon as its block has been fed instead, so that the device
// never waits for the digest.
#include "hash/read_ring.h"

#include "qvex/input_stream.h"
#include "qvex/sys_error.h"
#include "qvex/virtual_memory.h"

namespace sumrix::hash {

namespace {

void (*blockWaitHook)(const qvex::NChar* name, uint64_t offset) = nullptr;  // test seam

uint64_t CeilDiv(uint64_t a, uint64_t b) {
  return a / b + (a % b != 0);
}

}  // namespace

void testing::SetBlockWaitHook(void (*hook)(const qvex::NChar* name, uint64_t offset)) {
  blockWaitHook = hook;
}

ReadPlan ChooseReadPlan(uint64_t size, uint32_t ioUnit, uint32_t ovl) {
  ReadPlan plan;
  plan.unit = ioUnit;
  plan.count = CeilDiv(size, plan.unit);
  while (2 * plan.count < ovl && plan.unit > kRequestGranule) {
    plan.unit /= 2;
    plan.count = CeilDiv(size, plan.unit);
  }
  // A file of size 0 still gets one read: that it holds nothing is checked, not assumed.
  if (plan.count == 0) plan.count = 1;
  plan.slots = plan.count < ovl ? static_cast<uint32_t>(plan.count) : ovl;
  return plan;
}

void FileReads::ForgetReads() {
  hasSlots = false;
  issued = done = fed = 0;
  issueError = 0;
}

ReadRing::ReadRing(Reporter& reporter, THasher& hasher, uint32_t ioUnit, uint32_t ovl)
    : reporter_(reporter), hasher_(hasher), ioUnit_(ioUnit), ovl_(ovl) {}

bool ReadRing::Setup(std::unique_ptr<qvex::AsyncReader> reader) {
  if (CheckReadSettings(ioUnit_, ovl_) != ReadSettingsFault::kNone) {
    qvex::SetLastSysError(qvex::InvalidArgumentError());
    return false;
  }
  if (!block_.Reserve(ovl_ * ioUnit_, 0)) return false;
  if (!reader) reader = qvex::CreateAsyncReader(ovl_);
  if (!reader) {
    block_.Free();
    return false;
  }
  reader_ = std::move(reader);
  slots_.assign(ovl_, ReadSlot{});
  for (uint32_t i = 0; i < ovl_; ++i) slots_[i].buffer = block_.base + uint64_t{i} * ioUnit_;
  return true;
}

void ReadRing::SetLanes(DigestLanes* lanes) {
  lanes_ = lanes;
  if (lanes_ && Ready()) lanes_->SetCells(block_.base, ioUnit_, kRequestGranule);
}

ReadPlan ReadRing::PlanFor(uint64_t size, bool toEnd) const {
  return toEnd ? ReadPlan{ioUnit_, 1, 1} : ChooseReadPlan(size, ioUnit_, ovl_);
}

bool ReadRing::TakeSlots(FileReads& f) {
  if (ovl_ - slotsUsed_ < f.plan.slots) return false;
  if (slotsUsed_ == 0 && largePagesFor_ != block_.base) UseLargePagesFor(f);
  f.base = (slotHead_ + slotsUsed_) % ovl_;
  slotsUsed_ += f.plan.slots;
  f.hasSlots = true;
  return true;
}

void ReadRing::UseLargePagesFor(const FileReads& f) {
  // On small pages a read of a MiB is a list of 256 pieces, each mapped for the device on its
  // own; on large ones it is one. Only a file that fills every slot with whole units moves the
  // block: a walk of small files touches little of each slot, where a large page is backed
  // whole, and measured slower per file with them.
  if (f.cached || f.toEnd || f.plan.slots != ovl_ || f.plan.unit != ioUnit_ ||
      block_.committed < qvex::kLargePage) {
    return;
  }
  // Every slot is free, so no read is in flight; a lane may still digest a block of the files
  // before, whose content must stay until it is done.
  if (lanes_) {
    for (uint32_t i = 0; i < ovl_; ++i) lanes_->WaitSlot(i);
  }
  qvex::UseLargePages(block_.base, block_.committed);
  largePagesFor_ = block_.base;
}

void ReadRing::ReleaseSlots(FileReads& f) {
  // The oldest holder gives its slots back: the slots in use stay one run round the ring.
  slotHead_ = (slotHead_ + f.plan.slots) % ovl_;
  slotsUsed_ -= f.plan.slots;
  if (slotsUsed_ == 0) slotHead_ = 0;
  f.hasSlots = false;
}

void ReadRing::ReleaseAll() {
  slotHead_ = slotsUsed_ = 0;
}

uint32_t ReadRing::SlotOf(const FileReads& f, uint64_t read) const {
  return static_cast<uint32_t>((f.base + read % f.plan.slots) % ovl_);
}

bool ReadRing::Refills(const FileReads& f) const {
  return refill_ && !lanes_ && !f.cached && !f.toEnd && f.plan.slots == ovl_ &&
         f.plan.count > f.plan.slots;
}

bool ReadRing::ReadWhole(FileReads& f) {
  TakeSlots(f);
  const bool ok = f.toEnd ? ReadAllToEnd(f) : ConsumeReads(f);
  if (f.hasSlots) ReleaseSlots(f);
  return ok;
}

bool ReadRing::IssueBatch(FileReads& f, bool mayWait) {
  // A batch of reads, back to back; a file queued behind others may have had its first batch
  // started while they were finished.
  while (f.issued < f.plan.count && f.issued - f.done < f.plan.slots) {
    const uint32_t index = SlotOf(f, f.issued);
    // The file's blocks read so far go to its lane meanwhile, so that two lanes digest side by
    // side rather than the reads of one waiting for the other's whole batch.
    if (lanes_ && (f.issued > f.done || !mayWait) && !lanes_->SlotFree(index)) break;
    ReadSlot& slot = slots_[index];
    slot.offset = f.issued * f.plan.unit;
    const uint64_t left = f.size - slot.offset;
    slot.length = left < f.plan.unit ? static_cast<uint32_t>(left) : f.plan.unit;
    // The last request reaches past the end of the file: unbuffered reads take whole sectors,
    // and the system delivers only the bytes up to the end.
    slot.request = RoundUpToGranule(slot.length > 0 ? slot.length : 1);
    slot.filled = 0;
    if (const int err = StartRead(f, index)) {
      f.issueError = err;
      return false;
    }
    ++f.issued;
  }
  return true;
}

bool ReadRing::ConsumeReads(FileReads& f) {
  if (verbose_ && f.size > 0) {
    reporter_.Print(LineKind::kVerbose, NT("  io_unit=%lldKB ovl=%lld\n"),
                    static_cast<long long>(f.plan.unit / 1024),
                    static_cast<long long>(f.plan.slots));
  }
  const bool refills = Refills(f);
  bool ok = true;
  while (ok && f.done < f.plan.count) {
    if (f.issueError == 0) IssueBatch(f);
    if (f.issueError != 0) {
      reporter_.Print(LineKind::kFailure, NT("ReadFile err (%d) in \"%s\"\n"), f.issueError,
                      f.name);
      ok = false;
      break;
    }
    // Drain phase: consume the batch in file order.
    while (ok && f.done < f.issued) {
      const uint32_t index = SlotOf(f, f.done);
      if (!FeedBlock(f, index)) {
        ok = false;
        break;
      }
      f.fed += slots_[index].filled;
      ++f.done;
      if (!refills || f.issued == f.plan.count) continue;
      // The slot just fed takes the next read now, and the device has it by the time the ring
      // waits for the next block, with the wait's own system call where it needs one. A refused
      // read ends the drain; the loop above tells it.
      if (!IssueBatch(f)) break;
      reader_->FlushAtNextWait();
    }
  }
  SettleReads(f);
  if (!ok) return false;

  if (f.fed != f.size) {
    reporter_.Print(LineKind::kFailure, NT("read size err (%lld of %lld) in \"%s\"\n"),
                    static_cast<long long>(f.fed), static_cast<long long>(f.size), f.name);
    return false;
  }
  return true;
}

bool ReadRing::ReadAllToEnd(FileReads& f) {
  if (verbose_) {
    reporter_.Print(LineKind::kVerbose, NT("  io_unit=%lldKB ovl=%lld\n"),
                    static_cast<long long>(ioUnit_ / 1024), 1ll);
  }
  // One slot, block after block; the length is learnt on the way, so there is nothing to read
  // ahead against. A block that does not fill up ended with a read that delivered nothing.
  const uint32_t index = f.base;
  ReadSlot& slot = slots_[index];
  bool ok = true;
  do {
    slot.offset = f.fed;
    slot.length = slot.request = ioUnit_;
    slot.filled = 0;
    if (const int err = StartRead(f, index)) {
      reporter_.Print(LineKind::kFailure, NT("ReadFile err (%d) in \"%s\"\n"), err, f.name);
      ok = false;
      break;
    }
    if (!FeedBlock(f, index)) {
      ok = false;
      break;
    }
    f.fed += slot.filled;
  } while (slot.filled == slot.length);
  SettleReads(f);
  return ok;
}

bool ReadRing::ReadStream(qvex::FileHandle input, const qvex::NChar* name, uint64_t* length) {
  // Nothing else is in flight: the first slot's buffer is free. A pipe hands out what it holds,
  // so each read takes what has come, up to a whole unit.
  uint8_t* buffer = slots_[0].buffer;
  if (lanes_) lanes_->WaitSlot(0);
  uint64_t fed = 0;
  for (;;) {
    if (progress_) progress_->Reading(name, 0, false, fed);
    const int64_t n = qvex::ReadSequential(input, buffer, ioUnit_);
    if (n < 0) {
      reporter_.Print(LineKind::kFailure, NT("ReadFile err (%d) in \"%s\"\n"), qvex::LastSysError(),
                      name);
      return false;
    }
    if (n == 0) break;
    if (!hasher_.Update(buffer, static_cast<uint32_t>(n))) {
      reporter_.Print(LineKind::kFailure, NT("Digest Update err in \"%s\"\n"), name);
      return false;
    }
    fed += static_cast<uint64_t>(n);
  }
  *length = fed;
  return true;
}

bool ReadRing::CanReadOnLane(const FileReads& f) const {
  return lanes_ && reader_ && reader_->ReadsBeside() && !lanes_->ReadsWaited() && f.cached &&
         !f.toEnd && f.size <= lanes_->CellBytes();
}

void ReadRing::HandToLane(FileReads& f) {
  reporter_.BeforeWait();
  if (progress_) progress_->Reading(f.name, f.size, true, 0);
  if (blockWaitHook) blockWaitHook(f.name, 0);
  // One request, as the ring would make it: rounded up to a whole granule, so that a file that
  // grew since it was sized delivers more than its size and fails the count.
  const uint32_t length = static_cast<uint32_t>(f.size);
  lanes_->FeedRead(f.lane, DigestLanes::OwnRead{reader_.get(), f.file, length,
                                                RoundUpToGranule(length > 0 ? length : 1)});
}

bool ReadRing::EndLaneRead(FileReads& f, bool digested, Reporter& out) {
  const DigestLanes::ReadOutcome& read = lanes_->Outcome(f.lane);
  if (read.error != 0) {
    out.Print(LineKind::kFailure, NT("ReadFileWait err (%d) in \"%s\"\n"), read.error, f.name);
    return false;
  }
  if (!digested) {
    out.Print(LineKind::kFailure, NT("Digest Update err in \"%s\"\n"), f.name);
    return false;
  }
  f.fed = read.bytes;
  if (f.fed != f.size) {
    out.Print(LineKind::kFailure, NT("read size err (%lld of %lld) in \"%s\"\n"),
              static_cast<long long>(f.fed), static_cast<long long>(f.size), f.name);
    return false;
  }
  return true;
}

int ReadRing::StartRead(const FileReads& f, uint32_t index) {
  // The block a lane still digests from this slot must not be overwritten.
  if (lanes_) lanes_->WaitSlot(index);
  ReadSlot& slot = slots_[index];
  slot.wanted = slot.request - slot.filled;
  slot.transferred = 0;
  switch (reader_->Issue(f.file, f.cached, index, slot.offset + slot.filled,
                         slot.buffer + slot.filled, slot.wanted, &slot.transferred)) {
    case qvex::IssueResult::kCompleted:
      slot.wanted = 0;
      return 0;
    case qvex::IssueResult::kPending:
      return 0;
    case qvex::IssueResult::kFailed:
      break;
  }
  const int err = qvex::LastSysError();
  slot.wanted = 0;
  reader_->CancelAll(f.file);
  return err != 0 ? err : qvex::InvalidArgumentError();
}

bool ReadRing::ReadsMustWait(FileReads& f, int err) {
  // A file read to its end is read without waiting on purpose: there, a read that would wait
  // has found no more data.
  if (!qvex::IsWouldBlockError(err) || f.toEnd || f.wouldBlockRetries >= f.plan.slots) {
    return false;
  }
  ++f.wouldBlockRetries;
  if (!f.readsWait) f.readsWait = qvex::MakeReadsWait(f.file);
  return f.readsWait;
}

bool ReadRing::EndRead(FileReads& f, uint32_t index) {
  ReadSlot& slot = slots_[index];
  for (;;) {
    if (slot.wanted != 0) {
      if (!reader_->Wait(f.file, index, &slot.transferred)) {
        const int err = qvex::LastSysError();
        slot.wanted = 0;  // that read has ended, with its error
        if (ReadsMustWait(f, err)) {
          slot.transferred = 0;
          if (const int again = StartRead(f, index)) {
            reporter_.Print(LineKind::kFailure, NT("ReadFile err (%d) in \"%s\"\n"), again, f.name);
            return false;
          }
          continue;
        }
        reporter_.Print(LineKind::kFailure, NT("ReadFileWait err (%d) in \"%s\"\n"), err, f.name);
        return false;
      }
      slot.wanted = 0;
    }
    slot.filled += slot.transferred;
    // A read may end with fewer bytes than it asked for before the end of the file: Linux hands
    // out at most 0x7ffff000 bytes per read, and a Windows read may end early. The rest of the
    // block is asked for again; a read that delivers nothing is at the end of the file.
    if (slot.transferred == 0 || slot.filled >= slot.length) return true;
    if (const int err = StartRead(f, index)) {
      reporter_.Print(LineKind::kFailure, NT("ReadFile err (%d) in \"%s\"\n"), err, f.name);
      return false;
    }
  }
}

bool ReadRing::FeedBlock(FileReads& f, uint32_t index) {
  // A large file may keep the walk here for a long time: lines of the files before it must not
  // wait for its end.
  reporter_.BeforeWait();
  if (progress_) progress_->Reading(f.name, f.size, !f.toEnd, f.fed);
  if (blockWaitHook) blockWaitHook(f.name, slots_[index].offset);
  if (!EndRead(f, index)) return false;
  if (f.lane >= 0) {
    lanes_->Feed(f.lane, index, slots_[index].buffer, slots_[index].filled);
    return true;
  }
  if (hasher_.Update(slots_[index].buffer, slots_[index].filled)) return true;
  reporter_.Print(LineKind::kFailure, NT("Digest Update err in \"%s\"\n"), f.name);
  return false;
}

qvex::FileHandle ReadRing::OpenForRead(const qvex::FileRef& file, bool useCache, bool* cached) {
  const qvex::FileHandle opened = qvex::OpenForRead(file, useCache, cached);
  if (opened != qvex::kInvalidFile || !reader_ || !qvex::IsHandleLimitError(qvex::LastSysError()) ||
      !reader_->FlushCloses()) {
    return opened;
  }
  return qvex::OpenForRead(file, useCache, cached);
}

void ReadRing::EndReads(FileReads& f) {
  if (!f.hasSlots || !reader_) return;
  for (uint32_t k = 0; k < f.plan.slots; ++k) {
    if (slots_[(f.base + k) % ovl_].wanted == 0) continue;
    // No read may outlive its file: each is cancelled and waited for before the handle closes
    // and another file reuses its buffer.
    reader_->CancelAll(f.file);
    SettleReads(f);
    return;
  }
}

void ReadRing::SettleReads(FileReads& f) {
  // No read may still be writing into a buffer when the caller closes the file or another file
  // reuses the slots.
  if (!f.hasSlots || !reader_) return;
  for (uint32_t k = 0; k < f.plan.slots; ++k) {
    ReadSlot& slot = slots_[(f.base + k) % ovl_];
    if (slot.wanted == 0) continue;
    uint32_t ignored = 0;
    reader_->Wait(f.file, (f.base + k) % ovl_, &ignored);
    slot.wanted = 0;
  }
  if (reader_->Lost()) RetireReader(f);
}

void ReadRing::RetireReader(FileReads& f) {
  // The reader could not learn the end of a read, so the system may still write into the
  // block: it stays mapped and is never used again, and the ring goes on with a new block and a
  // new reader. The reads other files had started went with it: their owner starts them again
  // (Retirements() tells it so). The lanes' own reads go through the reader and into its cells:
  // they end first.
  if (lanes_) {
    for (uint32_t i = 0; i < ovl_; ++i) lanes_->WaitSlot(i);
  }
  reader_.reset();
  block_.Abandon();
  slots_.clear();
  f.ForgetReads();
  ++retirements_;
  slotHead_ = slotsUsed_ = 0;
  if (!Setup(nullptr)) {
    setupError_ = qvex::LastSysError();
  } else {
    SetLanes(lanes_);  // their cells lie in the new block
  }
}

}  // namespace sumrix::hash
