// The read ring: a file's bytes move into the digest with several reads in flight.
//
// Reads are issued in batches of up to S, each into its own slot, and consumed strictly in file
// order, so the order in which the system completes them never reaches the digest. The next
// batch is issued only when the previous one has been fed to the digest in full.
#include "hash/read_ring.h"

#include "hash/file_hasher.h"
#include "qvex/sys_error.h"

namespace sumrix::hash {

namespace {

uint64_t CeilDiv(uint64_t a, uint64_t b) {
  return a / b + (a % b != 0);
}

uint32_t RoundUpToGranule(uint32_t n) {
  return static_cast<uint32_t>(CeilDiv(n, kRequestGranule) * kRequestGranule);
}

}  // namespace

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
  const ReadPlan plan = ChooseReadPlan(size, ioUnit, ovl);
  if (verbose && size > 0) {
    reporter_.Print(LineKind::kVerbose, NT("  io_unit=%lldKB ovl=%lld\n"),
                    static_cast<long long>(plan.unit / 1024), static_cast<long long>(plan.slots));
  }
  const uint32_t S = plan.slots;
  uint64_t issued = 0;
  uint64_t done = 0;
  uint64_t fed = 0;
  bool ok = true;

  while (ok && done < plan.count) {
    // Issue phase: a batch of reads, back to back.
    while (issued < plan.count && issued - done < S) {
      const uint32_t index = static_cast<uint32_t>(issued % S);
      ReadSlot& slot = slots[index];
      slot.offset = issued * plan.unit;
      const uint64_t left = size - slot.offset;
      slot.length = left < plan.unit ? static_cast<uint32_t>(left) : plan.unit;
      // The last request reaches past the end of the file: unbuffered reads take whole sectors,
      // and the system delivers only the bytes up to the end.
      slot.request = RoundUpToGranule(slot.length > 0 ? slot.length : 1);
      slot.filled = 0;
      if (!StartRead(file, index, name)) {
        ok = false;
        break;
      }
      ++issued;
    }
    // Drain phase: consume the batch in file order.
    while (ok && done < issued) {
      const uint32_t index = static_cast<uint32_t>(done % S);
      if (!FeedBlock(file, index, name)) {
        ok = false;
        break;
      }
      fed += slots[index].filled;
      ++done;
    }
  }
  SettleReads(file);
  if (!ok) return false;

  if (fed != size) {
    reporter_.Print(LineKind::kFailure, NT("read size err (%lld of %lld) in \"%s\"\n"),
                    static_cast<long long>(fed), static_cast<long long>(size), name);
    return false;
  }
  return true;
}

bool TFileHasher::ReadToEnd(qvex::FileHandle file, const qvex::NChar* name, uint64_t* length) {
  if (verbose) {
    reporter_.Print(LineKind::kVerbose, NT("  io_unit=%lldKB ovl=%lld\n"),
                    static_cast<long long>(ioUnit / 1024), 1ll);
  }
  // One slot, block after block; the length is learnt on the way, so there is nothing to read
  // ahead against. A block that does not fill up ended with a read that delivered nothing.
  ReadSlot& slot = slots[0];
  uint64_t fed = 0;
  bool ok = true;
  do {
    slot.offset = fed;
    slot.length = slot.request = ioUnit;
    slot.filled = 0;
    if (!StartRead(file, 0, name) || !FeedBlock(file, 0, name)) {
      ok = false;
      break;
    }
    fed += slot.filled;
  } while (slot.filled == slot.length);
  SettleReads(file);
  *length = fed;
  return ok;
}

bool TFileHasher::StartRead(qvex::FileHandle file, uint32_t index, const qvex::NChar* name) {
  ReadSlot& slot = slots[index];
  slot.wanted = slot.request - slot.filled;
  slot.transferred = 0;
  switch (reader_->Issue(file, index, slot.offset + slot.filled, slot.buffer + slot.filled,
                         slot.wanted, &slot.transferred)) {
    case qvex::IssueResult::kCompleted:
      slot.wanted = 0;
      return true;
    case qvex::IssueResult::kPending:
      return true;
    case qvex::IssueResult::kFailed:
      break;
  }
  const int err = qvex::LastSysError();
  slot.wanted = 0;
  reader_->CancelAll(file);
  reporter_.Print(LineKind::kFailure, NT("ReadFile err (%d) in \"%s\"\n"), err, name);
  return false;
}

bool TFileHasher::EndRead(qvex::FileHandle file, uint32_t index, const qvex::NChar* name) {
  ReadSlot& slot = slots[index];
  for (;;) {
    if (slot.wanted != 0) {
      if (!reader_->Wait(file, index, &slot.transferred)) {
        reporter_.Print(LineKind::kFailure, NT("ReadFileWait err (%d) in \"%s\"\n"),
                        qvex::LastSysError(), name);
        slot.wanted = 0;  // that read has ended, with its error
        return false;
      }
      slot.wanted = 0;
    }
    slot.filled += slot.transferred;
    // A read may end with fewer bytes than it asked for before the end of the file: Linux hands
    // out at most 0x7ffff000 bytes per read, and a Windows read may end early. The rest of the
    // block is asked for again; a read that delivers nothing is at the end of the file.
    if (slot.transferred == 0 || slot.filled >= slot.length) return true;
    if (!StartRead(file, index, name)) return false;
  }
}

bool TFileHasher::FeedBlock(qvex::FileHandle file, uint32_t index, const qvex::NChar* name) {
  if (!EndRead(file, index, name)) return false;
  if (hasher.Update(slots[index].buffer, slots[index].filled)) return true;
  reporter_.Print(LineKind::kFailure, NT("Digest Update err in \"%s\"\n"), name);
  return false;
}

void TFileHasher::SettleReads(qvex::FileHandle file) {
  // No read may still be writing into a buffer when the caller closes the file or the next file
  // reuses the slots.
  for (uint32_t i = 0; i < slots.size(); ++i) {
    if (slots[i].wanted == 0) continue;
    uint32_t ignored = 0;
    reader_->Wait(file, i, &ignored);
    slots[i].wanted = 0;
  }
  if (!reader_->Lost()) return;
  // The reader could not learn the end of a read, so the system may still write into the
  // block: it stays mapped and is never used again, and the job goes on with a new block and a
  // new reader.
  reader_.reset();
  block.Abandon();
  slots.clear();
  if (!Setup()) setupError_ = qvex::LastSysError();
}

}  // namespace sumrix::hash
