// DigestLanes: each lane digests what it is handed in order, lanes run beside each other, and a
// slot counts as busy until its block has been digested.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "hash/digest_lanes.h"
#include "qvex/sys_error.h"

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

// A handle no system knows, for files that live in MemoryFiles.
template <typename Handle = qvex::FileHandle>
Handle HandleNo(intptr_t n) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<Handle>(n);
  } else {
    return static_cast<Handle>(n);
  }
}

// Files served from memory by handle, read beside the slots as the POSIX readers read them,
// from whichever thread asks. A file may cap each read, fail its n-th, or be missing from the
// cache the first times it is asked for without waiting.
class MemoryFiles final : public qvex::AsyncReader {
 public:
  struct File {
    std::vector<uint8_t> bytes;
    uint32_t cap = 0;   // at most this many bytes per read (0: no cap)
    int failAt = -1;    // this read (from 0) fails with error 5
    int notCached = 0;  // reads without waiting that find it missing from the cache
    int reads = 0;
  };

  qvex::IssueResult Issue(qvex::FileHandle, bool, uint32_t, uint64_t, void*, uint32_t,
                          uint32_t*) override {
    ADD_FAILURE() << "a lane's own block went through the slots";
    return qvex::IssueResult::kFailed;
  }
  bool Wait(qvex::FileHandle, uint32_t, uint32_t*) override { return false; }
  void CancelAll(qvex::FileHandle) override {}
  bool ReadsBeside() const override { return true; }

  qvex::BesideRead ReadBeside(qvex::FileHandle file, uint64_t offset, void* buffer,
                              uint32_t request, bool mayWait, uint32_t* transferred) override {
    std::lock_guard<std::mutex> lock(mutex);
    File& f = files.at(file);
    if (mayWait) waitedOn.push_back(std::this_thread::get_id());
    if (!mayWait && f.notCached > 0) {
      --f.notCached;
      return qvex::BesideRead::kNotCached;
    }
    buffers.push_back(buffer);
    if (f.reads++ == f.failAt) {
      qvex::SetLastSysError(5);
      return qvex::BesideRead::kFailed;
    }
    uint64_t n = offset < f.bytes.size() ? std::min<uint64_t>(request, f.bytes.size() - offset) : 0;
    if (f.cap != 0) n = std::min<uint64_t>(n, f.cap);
    if (n > 0) std::memcpy(buffer, f.bytes.data() + offset, n);
    *transferred = static_cast<uint32_t>(n);
    return qvex::BesideRead::kDone;
  }

  std::mutex mutex;
  std::map<qvex::FileHandle, File> files;
  std::vector<const void*> buffers;       // each read's, in call order
  std::vector<std::thread::id> waitedOn;  // the threads of the reads that might wait
};

std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t k = 0; k < size; ++k) v[k] = static_cast<uint8_t>((k * 2654435761u + seed) >> 13);
  return v;
}

std::string Sha256Of(const uint8_t* data, size_t size) {
  THasher alone;
  EXPECT_TRUE(alone.Init(HashAlgo::sha256));
  EXPECT_TRUE(alone.Update(data, static_cast<uint32_t>(size)));
  return DigestOf(alone);
}

constexpr uint32_t kCell = 32768;

TEST(DigestLanes, AFileReadOnItsLaneIsReadAsTheRingReadsAndFinishedThere) {
  struct Row {
    const char* what;
    size_t content;   // what the file holds when read
    uint32_t length;  // what it was sized at
    uint32_t cap;
    int failAt;
    uint64_t bytes;  // what the reads deliver
    int error;
  };
  const Row rows[] = {
      {"one read", 5000, 5000, 0, -1, 5000, 0},
      {"short reads continued", 5000, 5000, 700, -1, 5000, 0},
      {"grown since sized: the request's granule holds more", 5100, 5000, 0, -1, 5100, 0},
      {"shrunk since sized: a read of nothing ends it", 3000, 5000, 1000, -1, 3000, 0},
      {"empty", 0, 0, 0, -1, 0, 0},
      {"a whole granule", kCell, kCell, 0, -1, kCell, 0},
      {"the second read fails", 5000, 5000, 700, 1, 700, 5},
  };
  std::vector<uint8_t> ring(2 * 65536);
  MemoryFiles files;
  DigestLanes lanes(2);
  ASSERT_EQ(lanes.Start(1, 2), 1u);
  lanes.SetCells(ring.data(), 65536, kCell);
  int n = 0;
  for (const Row& row : rows) {
    const qvex::FileHandle file = HandleNo(100 + n++);
    files.files[file].bytes = Bytes(row.content, n);
    files.files[file].cap = row.cap;
    files.files[file].failAt = row.failAt;
    const int32_t lane = lanes.Take();
    ASSERT_TRUE(lanes.Hasher(lane).Init(HashAlgo::sha256));
    lanes.FeedRead(lane, DigestLanes::OwnRead{&files, file, row.length, kCell});
    const bool digested = lanes.Drain(lane);
    EXPECT_EQ(lanes.Outcome(lane).bytes, row.bytes) << row.what;
    EXPECT_EQ(lanes.Outcome(lane).error, row.error) << row.what;
    if (row.error != 0) {
      EXPECT_EQ(lanes.Finished(lane), nullptr) << row.what;  // nothing of it was digested
    } else {
      EXPECT_TRUE(digested) << row.what;
      ASSERT_NE(lanes.Finished(lane), nullptr) << row.what;
      const std::vector<uint8_t>& bytes = files.files[file].bytes;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(lanes.Finished(lane)), 32),
                Sha256Of(bytes.data(), bytes.size()))
          << row.what;
    }
    // The lane's digest is started again for whatever file takes it next.
    lanes.Release(lane);
  }
  EXPECT_FALSE(lanes.ReadsWaited());
}

std::atomic<bool> holdRingBlock{false};
std::atomic<bool> ringBlockEntered{false};

TEST(DigestLanes, ACellIsTakenOnlyWhereNoBlockOfTheRingWaits) {
  // Slot 0 holds a block of the ring's, whose digest is held: the files read on lanes meanwhile
  // go into the cells of slot 1, and into slot 0 again only once that block has been digested.
  constexpr uint32_t kSlot = 2 * kCell;
  std::vector<uint8_t> ring(2 * kSlot);
  testing::SetLaneDigestHook([](const uint8_t*, uint32_t length) {
    if (length != 64) return;
    ringBlockEntered = true;
    while (holdRingBlock.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  MemoryFiles files;
  for (int i = 0; i < 3; ++i) files.files[HandleNo(i)].bytes = Bytes(100, i);
  {
    DigestLanes lanes(2);
    ASSERT_EQ(lanes.Start(1, 4), 1u);
    lanes.SetCells(ring.data(), kSlot, kCell);
    holdRingBlock = true;
    const int32_t big = lanes.Take();
    ASSERT_TRUE(lanes.Hasher(big).Init(HashAlgo::md5));
    lanes.Feed(big, 0, ring.data(), 64);
    // On the thread, not on this one, which digests what no thread is free for.
    while (!ringBlockEntered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 2; ++i) {
      const int32_t lane = lanes.Take();
      ASSERT_TRUE(lanes.Hasher(lane).Init(HashAlgo::md5));
      lanes.FeedRead(lane, DigestLanes::OwnRead{&files, HandleNo(i), 100, kCell});
      ASSERT_TRUE(lanes.Drain(lane));
    }
    EXPECT_FALSE(lanes.SlotFree(0));
    ASSERT_EQ(files.buffers.size(), 2u);
    for (const void* buffer : files.buffers) {
      EXPECT_GE(static_cast<const uint8_t*>(buffer), ring.data() + kSlot);
    }
    holdRingBlock = false;
    ASSERT_TRUE(lanes.Drain(big));
    const int32_t lane = lanes.Take();
    ASSERT_TRUE(lanes.Hasher(lane).Init(HashAlgo::md5));
    lanes.FeedRead(lane, DigestLanes::OwnRead{&files, HandleNo(2), 100, kCell});
    ASSERT_TRUE(lanes.Drain(lane));
    EXPECT_EQ(files.buffers.back(), ring.data());  // the lowest cell, free again
  }
  testing::SetLaneDigestHook(nullptr);
}

TEST(DigestLanes, AFileMissingFromTheCacheIsPutOffAndReadByAThreadOfTheLanes) {
  // The caller hands over one file after the other, draining the oldest as the reading thread
  // does: it digests what is there while the one thread is busy, but the files the cache lacks
  // (every third, once or twice over) wait for the thread, which then reads them waiting.
  std::vector<uint8_t> ring(4 * 65536);
  MemoryFiles files;
  DigestLanes lanes(4);
  ASSERT_EQ(lanes.Start(1, 6), 1u);
  lanes.SetCells(ring.data(), 65536, kCell);
  std::vector<int32_t> held;
  std::vector<qvex::FileHandle> of;
  const auto finishOldest = [&] {
    const int32_t lane = held.front();
    EXPECT_TRUE(lanes.Drain(lane));
    EXPECT_EQ(lanes.Outcome(lane).error, 0);
    const std::vector<uint8_t>& bytes = files.files.at(of.front()).bytes;
    EXPECT_EQ(lanes.Outcome(lane).bytes, bytes.size());
    if (lanes.Finished(lane) != nullptr) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(lanes.Finished(lane)), 32),
                Sha256Of(bytes.data(), bytes.size()));
    } else {
      ADD_FAILURE() << "no digest";
    }
    lanes.Release(lane);
    held.erase(held.begin());
    of.erase(of.begin());
  };
  // Every file is there before the threads read any.
  for (int i = 0; i < 60; ++i) {
    files.files[HandleNo(i)].bytes = Bytes(3000 + 97 * i, i);
    files.files[HandleNo(i)].notCached = i % 3 == 0 ? 1 + i % 2 : 0;
  }
  for (int i = 0; i < 60; ++i) {
    const qvex::FileHandle file = HandleNo(i);
    if (held.size() == 6) finishOldest();
    const int32_t lane = lanes.Take();
    ASSERT_TRUE(lanes.Hasher(lane).Init(HashAlgo::sha256));
    lanes.FeedRead(lane, DigestLanes::OwnRead{&files, file, 3000 + 97u * i, kCell});
    held.push_back(lane);
    of.push_back(file);
  }
  while (!held.empty()) finishOldest();
  EXPECT_EQ(files.waitedOn.size(), 20u);
  for (const std::thread::id& id : files.waitedOn) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(DigestLanes, LanesStopReadingFilesOnlyWhenManyReadsWaitedForTheDevice) {
  // A file the cache had dropped is no reason; a good share of them is.
  for (const int coldEvery : {40, 2}) {
    std::vector<uint8_t> ring(65536);
    MemoryFiles files;
    DigestLanes lanes(1);
    ASSERT_EQ(lanes.Start(1, 1), 1u);
    lanes.SetCells(ring.data(), 65536, kCell);
    for (int i = 0; i < 40; ++i) {
      files.files[HandleNo(i)].bytes = Bytes(10, i);
      files.files[HandleNo(i)].notCached = i % coldEvery == 1 ? 1 : 0;
      const int32_t lane = lanes.Take();
      ASSERT_TRUE(lanes.Hasher(lane).Init(HashAlgo::sha1));
      lanes.FeedRead(lane, DigestLanes::OwnRead{&files, HandleNo(i), 10, kCell});
      lanes.Release(lane);
    }
    EXPECT_EQ(lanes.ReadsWaited(), coldEvery == 2) << coldEvery;
  }
}

}  // namespace
}  // namespace sumrix::hash
