// DigestLanes: the digests of several files at once, on a few threads.
//
// A lane is one digest a file holds while its blocks are handed over; the threads serve the
// lanes. A lane's blocks are digested in the order they came, by one thread at a time, so that a
// file is fed in file order. Lanes outnumber threads, so that the reading thread can hand over
// the next small files while the threads are still busy with earlier ones, and a thread that
// ends a lane's blocks goes on with the next lane that has some without sleeping. A thread that
// waits for a digest (Drain, WaitSlot, FeedRead) takes a waiting block itself when no thread that
// looks for work would take it at once, rather than sleep while work waits.
//
// Each block lies in a slot of the read ring, and the slot may take a new read only once its
// block has been digested: WaitSlot tells when. A file of one small block read through the cache
// may instead be read by its lane (FeedRead), into a cell: a piece of a slot of its own, so that
// many such files are under way at once and each is copied where it is digested.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hash/digest/hasher.h"
#include "qvex/async_reader.h"
#include "qvex/file.h"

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

  // Cuts the slots, each `slotBytes` long and laid out one after the other from `base`, into
  // cells of `cellBytes` for the blocks lanes read themselves. Again whenever the ring's buffers
  // move; no block may wait then.
  void SetCells(uint8_t* base, uint32_t slotBytes, uint32_t cellBytes);
  uint32_t CellBytes() const { return cellBytes_; }

  // A lane no file holds, taken for one; -1 when every lane is held.
  int32_t Take();
  // Waits until `lane` has digested all it was handed and frees it for another file.
  void Release(int32_t lane);
  uint32_t FreeCount() const { return static_cast<uint32_t>(freeLanes_.size()); }

  // The lane's digest. Only while no thread has a block of it: before the first block of a
  // file, and after Drain.
  THasher& Hasher(int32_t lane) { return lanes_[static_cast<uint32_t>(lane)]->hasher; }

  // Hands the block of `length` bytes at `data`, lying in ring slot `slot`, to `lane`.
  void Feed(int32_t lane, uint32_t slot, const uint8_t* data, uint32_t length);

  // A block a lane reads itself before its digest: `file` from its start, with reads of the rest
  // of `request` bytes (at most a cell) until `length` bytes have come or a read delivers
  // nothing, made by `reader` beside its own (AsyncReader::ReadsBeside), which must outlive the
  // block. A read that would not wait (EAGAIN) is made to wait and made again, once.
  struct OwnRead {
    qvex::AsyncReader* reader = nullptr;
    qvex::FileHandle file = qvex::kInvalidFile;
    uint32_t length = 0;
    uint32_t request = 0;
  };
  // Hands `lane`, which has nothing else, the block `read` into a free cell, waiting (and
  // digesting meanwhile) until one is free. No slot may be held for the ring's own reads. A block
  // whose bytes are not in the cache is put off while they are fetched, and then read by a
  // thread of the lanes, never by a caller that waits: the reading thread goes on meanwhile.
  void FeedRead(int32_t lane, const OwnRead& read);
  // What the reads of `lane`'s own block came to, after Drain: the bytes delivered, or the error
  // of the read that failed (0: none did).
  struct ReadOutcome {
    uint64_t bytes = 0;
    int error = 0;
  };
  const ReadOutcome& Outcome(int32_t lane) const {
    return lanes_[static_cast<uint32_t>(lane)]->outcome;
  }
  // The digest of `lane`'s own block, finished on the lane once the block was digested (the
  // lane's digest is then started again for the next file); null when the digest refused the
  // block or could not be finished. After Drain.
  const uint8_t* Finished(int32_t lane) const {
    const Lane& l = *lanes_[static_cast<uint32_t>(lane)];
    return l.finished ? l.digest : nullptr;
  }
  // True once many of the blocks lanes read were not in the cache: the files are cold, and the
  // ring, with several reads in flight, serves them better.
  bool ReadsWaited() const { return readsWaited_.load(std::memory_order_relaxed); }

  // Waits until `lane` has digested every block it was handed. True when each was taken by the
  // digest (a refused block leaves the rest of that file's blocks undigested).
  bool Drain(int32_t lane);
  // Waits until no block in ring slot `slot` (or in a cell of it) waits for its digest.
  void WaitSlot(uint32_t slot);
  // True when no block in ring slot `slot` (or in a cell of it) waits for its digest.
  bool SlotFree(uint32_t slot) const {
    return slotBlocks_[slot].load(std::memory_order_acquire) == 0;
  }

 private:
  static constexpr uint32_t kNoCell = UINT32_MAX;

  struct Block {
    const uint8_t* data;
    uint32_t length;
    uint32_t slot;
    uint32_t cell = kNoCell;  // a cell's block is read here first (own)
    OwnRead own;
  };
  struct Lane {
    THasher hasher;
    std::vector<Block> blocks;  // a ring: a lane has at most one block per slot
    uint32_t head = 0;
    uint32_t count = 0;  // blocks handed over and not yet taken by a thread
    // Blocks handed over and not yet digested: written under the lock, read without it by the
    // calling thread, which then sees all the digest did.
    std::atomic<uint32_t> undigested{0};
    bool queued = false;    // in the ready list
    bool busy = false;      // a thread is digesting its blocks
    bool failed = false;    // the digest refused a block of the file the lane holds
    ReadOutcome outcome;    // of its own block's reads: `bytes` counts on as they come
    bool putOff = false;    // its own block was not in the cache: a thread reads it, waiting
    bool finished = false;  // its own block's digest, finished in `digest`
    uint8_t digest[kMaxDigestSize];
  };

  void Run();
  // Puts `block` after the blocks of lane `index` and counts it in its slot. Under the lock.
  void Append(uint32_t index, const Block& block);
  // Digests up to `most` blocks of the lane at the ready list's head; called and returns with
  // the lock held, which it lets go around each digest.
  void DigestReady(std::unique_lock<std::mutex>& lock, uint32_t most);
  // Pops the lane at the head of the put-off list and reads and digests its block, waiting for
  // the device. As DigestReady.
  void DigestPutOff(std::unique_lock<std::mutex>& lock);
  // Digests up to `most` blocks of lane `index`, a cell's block reading as far as the cache
  // holds it unless `mayWait`; a block the cache lacks is put off.
  void DigestLane(std::unique_lock<std::mutex>& lock, uint32_t index, uint32_t most, bool mayWait);
  // Reads a cell's block into its cell, as the ring reads a block (OwnRead), on from what earlier
  // reads of it brought. False when it was put off (not `mayWait`, and the cache lacks the rest).
  // Without the lock.
  static bool ReadOwn(const Block& block, Lane& lane, bool mayWait);
  // Until `done` holds: digests a waiting block no looking thread takes at once, otherwise
  // sleeps.
  template <typename Done>
  void WaitHelping(std::unique_lock<std::mutex>& lock, Done done);
  void PushReady(uint32_t lane);
  // Counts a block a lane read (`waited`: it was put off for the device), and tells ReadsWaited.
  // Under the lock.
  void CountOwnRead(bool waited);
  // Wakes a sleeping thread when more lanes wait than the awake threads will soon take.
  void WakeForBacklog();
  // Wakes a sleeping thread when no thread is awake to come to what waits.
  void WakeIfNoneAwake();
  // A free cell, none of whose slot holds a block of the ring's reads; kNoCell when none is.
  uint32_t FreeCell();
  // Before a thread out of work sleeps: looks a short while, without the lock, for a lane with
  // blocks. Only with a processor for each thread and the caller, and by one thread at a time:
  // otherwise a thread that looks takes the processor from the one that would hand it work.
  void LookForWork(std::unique_lock<std::mutex>& lock);

  const uint32_t slots_;
  std::mutex mutex_;
  std::condition_variable work_;      // a lane became ready, or the lanes end
  std::condition_variable digested_;  // a block was digested
  // Per slot: blocks handed over, not yet digested; written under the lock.
  std::unique_ptr<std::atomic<uint32_t>[]> slotBlocks_;
  std::vector<uint32_t> slotRingBlocks_;  // per slot: those of them the ring read
  std::vector<uint8_t> cellBusy_;         // per cell: holds a block not yet digested
  uint8_t* cellBase_ = nullptr;
  uint32_t cellBytes_ = 0;
  uint32_t cellsPerSlot_ = 0;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<uint32_t> freeLanes_;  // the calling thread's: lanes no file holds
  std::vector<uint32_t> ready_;      // a ring of lanes with blocks and no thread, oldest first
  uint32_t readyHead_ = 0;
  std::atomic<uint32_t> readyCount_{0};  // written under the lock; looked at without it
  std::vector<uint32_t> putOff_;  // a ring of lanes whose block the cache lacked, oldest first
  uint32_t putOffHead_ = 0;
  std::atomic<uint32_t> putOffCount_{0};  // as readyCount_
  uint32_t idle_ = 0;                     // threads asleep for want of work
  uint32_t busy_ = 0;                     // threads digesting
  uint32_t sleepers_ = 0;                 // callers asleep in Drain, WaitSlot or FeedRead
  bool looking_ = false;                  // a thread looks for work before it sleeps
  std::vector<std::thread> threads_;
  bool ending_ = false;
  bool look_ = false;      // threads look for work a while before they sleep
  uint64_t ownReads_ = 0;  // blocks lanes read themselves, and those of them that waited
  uint64_t ownReadsWaited_ = 0;
  std::atomic<bool> readsWaited_{false};
};

namespace testing {
// A function called before a block is digested, with the block, on the thread that digests it,
// so that a test can fault inside a digest on a digest thread. Null (the default) calls nothing.
// Tests only.
void SetLaneDigestHook(void (*hook)(const uint8_t* data, uint32_t length));
}  // namespace testing

}  // namespace sumrix::hash
