// The read ring's plan: how a file is cut into reads, which read sizes the ring can use, and the
// slot each read lands in. The ring itself is TFileHasher::ReadAndHash (read_ring.cpp).
#pragma once

#include <cstdint>

namespace sumrix::hash {

inline constexpr uint32_t kRequestGranule = 32768;  // every read request is a multiple of this

// One slot of the ring: a block of the file and the read that is filling it. A block may take
// several reads, since a read can end with fewer bytes than it asked for.
struct ReadSlot {
  uint32_t wanted = 0;       // bytes the current read asks for; non-zero while it may be in flight
  uint32_t transferred = 0;  // bytes the current read delivered
  uint8_t* buffer = nullptr;
  uint64_t offset = 0;   // where the block starts in the file
  uint32_t length = 0;   // bytes the block should hold
  uint32_t request = 0;  // bytes asked for the whole block: never more than the buffer holds
  uint32_t filled = 0;   // bytes of the block that have arrived
};

// How one file is cut into reads.
struct ReadPlan {
  uint32_t unit = 0;   // bytes per read (the last one may be shorter)
  uint64_t count = 0;  // number of reads
  uint32_t slots = 0;  // reads in flight at most, and the slots used
};

// Small files get smaller reads (down to 32 KiB) so that several reads still run at once; files
// of at least ovl / 2 units keep the full unit. A size of 0 gets one read of 32 KiB.
ReadPlan ChooseReadPlan(uint64_t size, uint32_t ioUnit, uint32_t ovl);

// True for the read sizes the ring handles: 32 KiB times a power of two. Any other unit would
// make rounded requests overlap the next block or overrun a slot's buffer.
bool IsValidIoUnit(uint32_t ioUnit);

}  // namespace sumrix::hash
