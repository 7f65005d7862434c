// DigestLanes: the digests of several files at once, each on a thread of its own.
//
// A lane is one thread and one digest. The blocks handed to a lane are digested in the order they
// came, by that lane's thread only, so that a file held by a lane is fed in file order by one
// thread at a time. Each block lies in a slot of the read ring, and the slot may take a new read
// only once its block has been digested: WaitSlot tells when.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hash/digest/hasher.h"

namespace sumrix::hash {

class DigestLanes {
 public:
  // `slots`: the number of ring slots blocks may lie in.
  explicit DigestLanes(uint32_t slots);
  // Waits for every block handed over, then ends the threads.
  ~DigestLanes();
  DigestLanes(const DigestLanes&) = delete;
  DigestLanes& operator=(const DigestLanes&) = delete;

  // Starts up to `lanes` threads; answers how many run (fewer when the system refused one).
  uint32_t Start(uint32_t lanes);
  uint32_t Count() const { return static_cast<uint32_t>(lanes_.size()); }

  // A lane no file holds, taken for one; -1 when every lane is held.
  int32_t Take();
  // Waits until `lane` has digested all it was handed and frees it for another file.
  void Release(int32_t lane);
  uint32_t FreeCount() const { return freeCount_; }

  // The lane's digest. Only while its thread has nothing to do: before the first block of a
  // file, and after Drain.
  THasher& Hasher(int32_t lane) { return lanes_[static_cast<uint32_t>(lane)]->hasher; }

  // Hands the block of `length` bytes at `data`, lying in ring slot `slot`, to `lane`.
  void Feed(int32_t lane, uint32_t slot, const uint8_t* data, uint32_t length);
  // Waits until `lane` has digested every block it was handed. True when each was taken by the
  // digest (a refused block leaves the rest of that file's blocks undigested).
  bool Drain(int32_t lane);
  // Waits until no block in ring slot `slot` waits for its digest.
  void WaitSlot(uint32_t slot);
  // True when no block in ring slot `slot` waits for its digest.
  bool SlotFree(uint32_t slot);

 private:
  struct Block {
    const uint8_t* data;
    uint32_t length;
    uint32_t slot;
  };
  struct Lane {
    THasher hasher;
    std::thread thread;
    std::condition_variable work;
    std::vector<Block> blocks;  // a ring: a lane has at most one block per slot
    uint32_t head = 0;
    uint32_t count = 0;  // blocks handed over and not yet digested
    bool held = false;
    bool failed = false;  // the digest refused a block of the file the lane holds
  };

  void Run(Lane& lane);

  const uint32_t slots_;
  std::mutex mutex_;
  std::condition_variable digested_;  // a block was digested
  std::vector<uint32_t> slotBlocks_;  // per slot: blocks handed over, not yet digested
  std::vector<std::unique_ptr<Lane>> lanes_;
  uint32_t freeCount_ = 0;  // the main thread's count: only it takes and releases lanes
  bool ending_ = false;
};

namespace testing {
// A function each lane's thread calls before it digests a block, with the block, so that a test
// can fault inside a digest on a lane's thread. Null (the default) calls nothing. Tests only.
void SetLaneDigestHook(void (*hook)(const uint8_t* data, uint32_t length));
}  // namespace testing

}  // namespace sumrix::hash
