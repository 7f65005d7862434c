// DigestLanes: each lane digests what it is handed in order, lanes run beside each other, and a
// slot counts as busy until its block has been digested.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hash/digest_lanes.h"

namespace sumrix::hash {
namespace {

std::string DigestOf(THasher& hasher) {
  uint8_t digest[kMaxDigestSize];
  EXPECT_TRUE(hasher.Final(digest));
  return std::string(reinterpret_cast<const char*>(digest), DigestSize(hasher.algo()));
}

TEST(DigestLanes, EachLaneDigestsItsFileInOrderBesideTheOthers) {
  // Three files of different algorithms, their blocks handed out round the lanes as a reader
  // would: each block in a slot that is free again once its last block there was digested.
  constexpr uint32_t kSlots = 4;
  constexpr uint32_t kBlock = 4096;
  const HashAlgo algos[] = {HashAlgo::sha256, HashAlgo::xxh3, HashAlgo::sha3_512};
  std::vector<std::vector<uint8_t>> files;
  for (uint32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> bytes(kBlock * (5 + 3 * i) + 17 * i);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 131 + i);
    files.push_back(std::move(bytes));
  }
  std::vector<uint8_t> ring(kSlots * kBlock);

  DigestLanes lanes(kSlots);
  ASSERT_EQ(lanes.Start(3, 3), 3u);
  int32_t held[3];
  for (uint32_t i = 0; i < 3; ++i) {
    held[i] = lanes.Take();
    ASSERT_GE(held[i], 0);
    ASSERT_TRUE(lanes.Hasher(held[i]).Init(algos[i]));
  }
  EXPECT_EQ(lanes.Take(), -1);
  EXPECT_EQ(lanes.FreeCount(), 0u);

  size_t offset[3] = {0, 0, 0};
  uint32_t slot = 0;
  for (bool more = true; more;) {
    more = false;
    for (uint32_t i = 0; i < 3; ++i) {
      if (offset[i] >= files[i].size()) continue;
      more = true;
      const size_t n = std::min<size_t>(kBlock, files[i].size() - offset[i]);
      lanes.WaitSlot(slot);
      uint8_t* buffer = ring.data() + slot * kBlock;
      std::copy_n(files[i].data() + offset[i], n, buffer);
      lanes.Feed(held[i], slot, buffer, static_cast<uint32_t>(n));
      offset[i] += n;
      slot = (slot + 1) % kSlots;
    }
  }
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(lanes.Drain(held[i]));
    THasher alone;
    ASSERT_TRUE(alone.Init(algos[i]));
    ASSERT_TRUE(alone.Update(files[i].data(), static_cast<uint32_t>(files[i].size())));
    EXPECT_EQ(DigestOf(lanes.Hasher(held[i])), DigestOf(alone)) << i;
    lanes.Release(held[i]);
  }
  EXPECT_EQ(lanes.FreeCount(), 3u);
}

std::atomic<int> slowDigests{0};

TEST(DigestLanes, ASlotIsBusyUntilItsBlockIsDigested) {
  // Each digest is held a while before it counts: a WaitSlot that did not wait would see none.
  testing::SetLaneDigestHook([](const uint8_t*, uint32_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    slowDigests.fetch_add(1);
  });
  {
    DigestLanes lanes(2);
    ASSERT_EQ(lanes.Start(2, 2), 2u);
    const int32_t lane = lanes.Take();
    ASSERT_TRUE(lanes.Hasher(lane).Init(HashAlgo::md5));
    const uint8_t block[64] = {};
    lanes.Feed(lane, 1, block, sizeof block);
    lanes.WaitSlot(0);  // nothing there
    lanes.WaitSlot(1);
    EXPECT_EQ(slowDigests.load(), 1);
    lanes.Feed(lane, 1, block, sizeof block);
    lanes.Release(lane);  // drains first
    EXPECT_EQ(slowDigests.load(), 2);
    // The lanes end with a block still handed over: it is digested before the threads end.
    lanes.Feed(lanes.Take(), 0, block, sizeof block);
  }
  EXPECT_EQ(slowDigests.load(), 3);
  testing::SetLaneDigestHook(nullptr);
}

std::atomic<const uint8_t*> heldBlock{nullptr};
std::atomic<bool> heldEntered{false};
std::atomic<bool> letGo{false};

TEST(DigestLanes, AWaitingCallerDigestsWhatNoThreadIsFreeFor) {
  // The one thread is held inside the digest of A's block; B's block can only be digested by the
  // caller that drains B. (Should it not, the thread is let go after a while and the test fails
  // on the order rather than hanging.)
  testing::SetLaneDigestHook([](const uint8_t* data, uint32_t) {
    if (data != heldBlock.load()) return;
    heldEntered = true;
    for (int i = 0; i < 400 && !letGo.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const uint8_t a[64] = {1};
  const uint8_t b[64] = {2};
  heldBlock = a;
  {
    DigestLanes lanes(2);
    ASSERT_EQ(lanes.Start(1, 2), 1u);
    const int32_t laneA = lanes.Take();
    const int32_t laneB = lanes.Take();
    ASSERT_TRUE(lanes.Hasher(laneA).Init(HashAlgo::sha256));
    ASSERT_TRUE(lanes.Hasher(laneB).Init(HashAlgo::sha256));
    lanes.Feed(laneA, 0, a, sizeof a);
    while (!heldEntered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lanes.Feed(laneB, 1, b, sizeof b);
    ASSERT_TRUE(lanes.Drain(laneB));
    EXPECT_FALSE(letGo.load());
    EXPECT_FALSE(lanes.SlotFree(0));  // A's block is still being digested
    THasher alone;
    ASSERT_TRUE(alone.Init(HashAlgo::sha256));
    ASSERT_TRUE(alone.Update(b, sizeof b));
    EXPECT_EQ(DigestOf(lanes.Hasher(laneB)), DigestOf(alone));
    letGo = true;
    EXPECT_TRUE(lanes.Drain(laneA));
  }
  testing::SetLaneDigestHook(nullptr);
}

}  // namespace
}  // namespace sumrix::hash
