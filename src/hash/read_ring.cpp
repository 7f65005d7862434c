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
  plan.slots = plan.count < ovl ? static_cast<uint32_t>(plan.count) : ovl;
  return plan;
}

bool TFileHasher::ReadAndHash(qvex::FileHandle file, uint64_t size, const qvex::NChar* name) {
  const ReadPlan plan = ChooseReadPlan(size, ioUnit, ovl);
  if (verbose) {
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
      const uint64_t offset = issued * plan.unit;
      const uint64_t left = size - offset;
      slot.wanted = left < plan.unit ? static_cast<uint32_t>(left) : plan.unit;
      slot.transferred = 0;
      // The last request reaches past the end of the file: unbuffered reads take whole sectors,
      // and the system delivers only the bytes up to the end.
      const uint32_t request = RoundUpToGranule(slot.wanted);
      switch (reader_->Issue(file, index, offset, slot.buffer, request, &slot.transferred)) {
        case qvex::IssueResult::kCompleted:
          slot.wanted = 0;
          break;
        case qvex::IssueResult::kPending:
          break;
        case qvex::IssueResult::kFailed: {
          const int err = qvex::LastSysError();
          slot.wanted = 0;
          reader_->CancelAll(file);
          reporter_.Print(LineKind::kFailure, NT("ReadFile err (%d) in \"%s\"\n"), err, name);
          ok = false;
          break;
        }
      }
      if (!ok) break;
      ++issued;
    }
    // Drain phase: consume the batch in file order.
    while (ok && done < issued) {
      const uint32_t index = static_cast<uint32_t>(done % S);
      ReadSlot& slot = slots[index];
      if (slot.wanted != 0) {
        if (!reader_->Wait(file, index, &slot.transferred)) {
          reporter_.Print(LineKind::kFailure, NT("ReadFileWait err (%d) in \"%s\"\n"),
                          qvex::LastSysError(), name);
          slot.wanted = 0;  // that read has ended, with its error
          ok = false;
          break;
        }
        slot.wanted = 0;
      }
      if (!hasher.Update(slot.buffer, slot.transferred)) {
        reporter_.Print(LineKind::kFailure, NT("Digest Update err in \"%s\"\n"), name);
        ok = false;
        break;
      }
      fed += slot.transferred;
      ++done;
    }
  }

  // No read may still be writing into a buffer when the caller closes the file or the next file
  // reuses the slots.
  for (uint64_t k = done; k < issued; ++k) {
    const uint32_t index = static_cast<uint32_t>(k % S);
    ReadSlot& slot = slots[index];
    if (slot.wanted == 0) continue;
    uint32_t ignored = 0;
    reader_->Wait(file, index, &ignored);
    slot.wanted = 0;
  }
  if (!ok) return false;

  if (fed != size) {
    reporter_.Print(LineKind::kFailure, NT("read size err (%lld of %lld) in \"%s\"\n"),
                    static_cast<long long>(fed), static_cast<long long>(size), name);
    return false;
  }
  return true;
}

}  // namespace sumrix::hash
