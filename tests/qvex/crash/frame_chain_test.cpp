// The frame-pointer walk over a fake stack: where it stops, in both word sizes.
#include <gtest/gtest.h>

#include <vector>

#include "fake_memory.h"
#include "qvex/crash/frame_chain.h"

namespace qvex::crash {
namespace {

// A stack of frames, each a saved frame pointer and a return address, at the given addresses.
struct Frame {
  uint64_t at;
  uint64_t savedFp;
  uint64_t ret;
};

void MapFrames(FakeMemory& memory, const std::vector<Frame>& frames, LogLayout layout) {
  for (const Frame& f : frames) {
    std::vector<uint8_t> bytes;
    for (uint64_t v : {f.savedFp, f.ret}) {
      for (int32_t i = 0; i < layout.wordBytes; ++i)
        bytes.push_back(static_cast<uint8_t>(v >> 8 * i));
    }
    memory.Map(f.at, bytes);
  }
}

TEST(FramePointerChainTest, FollowsTheChainUpUntilItEnds) {
  struct Case {
    const char* what;
    std::vector<Frame> frames;
    uint64_t firstFp;
    int32_t capacity;
    std::vector<uint64_t> want;
  };
  const uint64_t ip = 0x401000;
  const Case cases[] = {
      {"three frames, the last returning to 0",
       {{0x1000, 0x1040, 0x402000}, {0x1040, 0x1100, 0x403000}, {0x1100, 0x2000, 0}},
       0x1000,
       62,
       {ip, 0x402000, 0x403000}},
      {"an unreadable caller frame", {{0x1000, 0x1040, 0x402000}}, 0x1000, 62, {ip, 0x402000}},
      {"a chain that turns back down is a loop",
       {{0x1000, 0x1040, 0x402000}, {0x1040, 0x1000, 0x403000}},
       0x1000,
       62,
       {ip, 0x402000, 0x403000}},
      {"an unaligned frame pointer", {{0x1002, 0x1040, 0x402000}}, 0x1002, 62, {ip}},
      {"no frame pointer at all", {}, 0, 62, {ip}},
      {"the capacity",
       {{0x1000, 0x1040, 0x402000}, {0x1040, 0x1100, 0x403000}},
       0x1000,
       2,
       {ip, 0x402000}},
  };
  for (const LogLayout layout : {kLayout32, kLayout64}) {
    for (const Case& c : cases) {
      // 8-byte words take twice the room: the same stack at doubled addresses.
      const uint64_t scale = static_cast<uint64_t>(layout.wordBytes / 4);
      std::vector<Frame> frames = c.frames;
      for (Frame& f : frames) f.at *= scale, f.savedFp *= scale;
      const uint64_t firstFp = c.firstFp * scale;
      FakeMemory memory;
      MapFrames(memory, frames, layout);
      std::vector<uint64_t> out(64, 0xEEEE);
      const int32_t n = WalkFramePointerChain(ip, firstFp, memory, layout, out.data(), c.capacity);
      out.resize(static_cast<size_t>(n));
      EXPECT_EQ(out, c.want) << c.what << ", " << layout.wordBytes << "-byte words";
    }
  }
}

TEST(FramePointerChainTest, ThirtyTwoBitAddressesWrapAndNothingIsWrittenWithoutRoom) {
  FakeMemory memory;
  // A frame pointer with high bits set, as a 64-bit register holding a 32-bit value may carry.
  MapFrames(memory, {{0x1000, 0x1040, 0x402000}}, kLayout32);
  uint64_t out[4] = {};
  EXPECT_EQ(
      WalkFramePointerChain(0xFFFFFFFF00401000, 0xFFFFFFFF00001000, memory, kLayout32, out, 4), 2);
  EXPECT_EQ(out[0], 0x401000u);
  EXPECT_EQ(out[1], 0x402000u);
  // The last word of the address space cannot hold a frame.
  EXPECT_EQ(WalkFramePointerChain(1, 0xFFFFFFFC, memory, kLayout32, out, 4), 1);
  EXPECT_EQ(WalkFramePointerChain(1, 0x1000, memory, kLayout32, out, 0), 0);
}

}  // namespace
}  // namespace qvex::crash
