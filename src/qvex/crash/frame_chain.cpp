// The frame-pointer walk.
#include "qvex/crash/frame_chain.h"

namespace qvex::crash {

int32_t WalkFramePointerChain(uint64_t ip, uint64_t framePointer, const MemoryReader& memory,
                              LogLayout layout, uint64_t* frames, int32_t capacity) {
  if (capacity <= 0) return 0;
  int32_t count = 0;
  frames[count++] = layout.Wrap(ip);
  const uint64_t word = static_cast<uint64_t>(layout.wordBytes);
  uint64_t fp = layout.Wrap(framePointer);
  while (count < capacity && fp % word == 0) {
    // The saved frame pointer and the return address above it, little-endian words.
    uint8_t pair[16];
    // The bound is checked before the read, so the two words at fp cannot run past the highest
    // address Wrap yields.
    if (fp > layout.Wrap(~uint64_t{0}) - 2 * word || !memory.Read(fp, pair, 2 * word)) break;
    uint64_t next = 0, ret = 0;
    // Going from the last byte down, 78 56 34 12 becomes 0x12345678.
    for (int32_t i = layout.wordBytes - 1; i >= 0; --i) {
      next = (next << 8) | pair[i];
      ret = (ret << 8) | pair[layout.wordBytes + i];
    }
    if (ret == 0) break;
    frames[count++] = ret;
    // Tested only after ret is stored, so an outermost frame with a saved pointer of 0 still
    // contributes its return address.
    if (next <= fp) break;
    fp = next;
  }
  return count;
}

}  // namespace qvex::crash
