// DigestLanes: the digests of several files at once, on a few threads.
//
// A lane is one digest a file holds while its blocks are handed over; the threads serve the
// lanes. A lane's blocks are digested in the order they came, by one thread at a time, so that a
// file is fed in file order. Lanes outnumber threads, so that the reading thread can hand over
// the next small files while the threads are still busy with earlier ones, and a thread that
// ends a lane's blocks goes on with the next lane that has some without sleeping. A thread that
// waits for a digest (Drain, WaitSlot) takes a waiting block itself when every digest thread is
// busy, rather than sleep while work waits.
//
// Each block lies in a slot of the read ring, and the slot may take a new read only once its
// block has been digested: WaitSlot tells when.
#pragma once

#include <atomic>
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

  // Starts up to `threads` threads serving `lanes` lanes (at least one per thread); answers how
  // many threads run (fewer when the system refused one) once each is ready for work.
  uint32_t Start(uint32_t threads, uint32_t lanes);
  uint32_t Threads() const { return static_cast<uint32_t>(threads_.size()); }

  // A lane no file holds, taken for one; -1 when every lane is held.
  int32_t Take();
  // Waits until `lane` has digested all it was handed and frees it for another file.
  void Release(int32_t lane);
  uint32_t FreeCount() const { return freeCount_; }

  // The lane's digest. Only while no thread has a block of it: before the first block of a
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
    std::vector<Block> blocks;  // a ring: a lane has at most one block per slot
    uint32_t head = 0;
    uint32_t count = 0;  // blocks handed over and not yet digested
    bool held = false;
    bool queued = false;  // in the ready list
    bool busy = false;    // a thread is digesting its blocks
    bool failed = false;  // the digest refused a block of the file the lane holds
  };

  void Run();
  // Digests up to `most` blocks of the lane at the ready list's head; called and returns with
  // the lock held, which it lets go around each digest.
  void DigestReady(std::unique_lock<std::mutex>& lock, uint32_t most);
  // Until `done` holds: digests a waiting block when every thread is busy, otherwise sleeps.
  template <typename Done>
  void WaitHelping(std::unique_lock<std::mutex>& lock, Done done);
  void PushReady(uint32_t lane);
  // Before a thread out of work sleeps: looks a short while, without the lock, for a lane with
  // blocks. Only with a processor for each thread and the caller: otherwise a thread that looks
  // takes the processor from the one that would hand it work.
  void LookForWork(std::unique_lock<std::mutex>& lock);

  const uint32_t slots_;
  std::mutex mutex_;
  std::condition_variable work_;      // a lane became ready, or the lanes end
  std::condition_variable digested_;  // a block was digested
  std::vector<uint32_t> slotBlocks_;  // per slot: blocks handed over, not yet digested
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<uint32_t> ready_;  // a ring of lanes with blocks and no thread, oldest first
  uint32_t readyHead_ = 0;
  std::atomic<uint32_t> readyCount_{0};  // written under the lock; looked at without it
  uint32_t idle_ = 0;                    // threads asleep for want of work
  uint32_t sleepers_ = 0;                // callers asleep in Drain or WaitSlot
  std::vector<std::thread> threads_;
  uint32_t freeCount_ = 0;  // the calling thread's count: only it takes and releases lanes
  bool ending_ = false;
  bool look_ = false;  // threads look for work a while before they sleep
};

namespace testing {
// A function called before a block is digested, with the block, on the thread that digests it,
// so that a test can fault inside a digest on a digest thread. Null (the default) calls nothing.
// Tests only.
void SetLaneDigestHook(void (*hook)(const uint8_t* data, uint32_t length));
}  // namespace testing

}  // namespace sumrix::hash
