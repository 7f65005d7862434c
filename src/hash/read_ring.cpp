// The read ring: a file's bytes move into the digest with several reads in flight.
//
// Reads are issued in batches of up to S, each into its own slot, and consumed strictly in file
// order, so the order in which the system completes them never reaches the digest. The next
// batch is issued only when the previous one has been fed to the digest in full. A file's first
// batch may go out while the files queued before it are still being read.
#include "hash/read_ring.h"

#include "hash/file_hasher.h"
#include "qvex/sys_error.h"

namespace sumrix::hash {

namespace {

void (*blockWaitHook)(const qvex::NChar* name, uint64_t offset) = nullptr;  // test seam

uint64_t CeilDiv(uint64_t a, uint64_t b) {
  return a / b + (a % b != 0);
}

uint32_t RoundUpToGranule(uint32_t n) {
  return static_cast<uint32_t>(CeilDiv(n, kRequestGranule) * kRequestGranule);
}

}  // namespace

void testing::SetBlockWaitHook(void (*hook)(const qvex::NChar* name, uint64_t offset)) {
  blockWaitHook = hook;
}

bool IsValidIoUnit(uint32_t ioUnit) {
  return ioUnit >= kRequestGranule && (ioUnit & (ioUnit - 1)) == 0;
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

bool TFileHasher::ReadAndHash(qvex::FileHandle file, uint64_t size, const qvex::NChar* name) {
  QueuedFile f;
  f.file = file;
  f.cached = (flags & kUseCache) != 0;
  f.size = size;
  f.plan = ChooseReadPlan(size, ioUnit, ovl);
  f.name = name;
  TakeSlots(f);
  const bool ok = ConsumeReads(f);
  if (f.hasSlots) ReleaseSlots(f);
  return ok;
}

bool TFileHasher::ReadToEnd(qvex::FileHandle file, const qvex::NChar* name, uint64_t* length) {
  QueuedFile f;
  f.file = file;
  f.cached = true;
  f.toEnd = true;
  f.plan = ReadPlan{ioUnit, 1, 1};
  f.name = name;
  TakeSlots(f);
  const bool ok = ReadAllToEnd(f);
  if (f.hasSlots) ReleaseSlots(f);
  *length = f.fed;
  return ok;
}

bool TFileHasher::IssueBatch(QueuedFile& f) {
  // A batch of reads, back to back; a file queued behind others may have had its first batch
  // started while they were finished.
  while (f.issued < f.plan.count && f.issued - f.done < f.plan.slots) {
    const uint32_t index = SlotOf(f, f.issued);
    ReadSlot& slot = slots[index];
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

bool TFileHasher::ConsumeReads(QueuedFile& f) {
  if (verbose && f.size > 0) {
    reporter_.Print(LineKind::kVerbose, NT("  io_unit=%lldKB ovl=%lld\n"),
                    static_cast<long long>(f.plan.unit / 1024),
                    static_cast<long long>(f.plan.slots));
  }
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
      f.fed += slots[index].filled;
      ++f.done;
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

bool TFileHasher::ReadAllToEnd(QueuedFile& f) {
  if (verbose) {
    reporter_.Print(LineKind::kVerbose, NT("  io_unit=%lldKB ovl=%lld\n"),
                    static_cast<long long>(ioUnit / 1024), 1ll);
  }
  // One slot, block after block; the length is learnt on the way, so there is nothing to read
  // ahead against. A block that does not fill up ended with a read that delivered nothing.
  const uint32_t index = f.base;
  ReadSlot& slot = slots[index];
  bool ok = true;
  do {
    slot.offset = f.fed;
    slot.length = slot.request = ioUnit;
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

int TFileHasher::StartRead(const QueuedFile& f, uint32_t index) {
  ReadSlot& slot = slots[index];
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

bool TFileHasher::ReadsMustWait(QueuedFile& f, int err) {
  // A file read to its end is read without waiting on purpose: there, a read that would wait
  // has found no more data.
  if (!qvex::IsWouldBlockError(err) || f.toEnd || f.wouldBlockRetries >= f.plan.slots) {
    return false;
  }
  ++f.wouldBlockRetries;
  if (!f.readsWait) f.readsWait = qvex::MakeReadsWait(f.file);
  return f.readsWait;
}

bool TFileHasher::EndRead(QueuedFile& f, uint32_t index) {
  ReadSlot& slot = slots[index];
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

bool TFileHasher::FeedBlock(QueuedFile& f, uint32_t index) {
  // A large file may keep the walk here for a long time: lines of the files before it must not
  // wait for its end.
  reporter_.BeforeWait();
  if (blockWaitHook) blockWaitHook(f.name, slots[index].offset);
  if (!EndRead(f, index)) return false;
  if (hasher.Update(slots[index].buffer, slots[index].filled)) return true;
  reporter_.Print(LineKind::kFailure, NT("Digest Update err in \"%s\"\n"), f.name);
  return false;
}

void TFileHasher::SettleReads(QueuedFile& f) {
  // No read may still be writing into a buffer when the caller closes the file or another file
  // reuses the slots.
  if (!f.hasSlots || !reader_) return;
  for (uint32_t k = 0; k < f.plan.slots; ++k) {
    ReadSlot& slot = slots[(f.base + k) % ovl];
    if (slot.wanted == 0) continue;
    uint32_t ignored = 0;
    reader_->Wait(f.file, (f.base + k) % ovl, &ignored);
    slot.wanted = 0;
  }
  if (reader_->Lost()) RetireReader();
}

}  // namespace sumrix::hash
