// The digest lanes: a few threads serving more lanes, one lock for all. A block is a read unit of
// the ring (32 KiB and up) or a whole small file, and a thread sleeps only when no lane has a
// block waiting, so the lock and the wake-ups cost little beside the digests.
#include "hash/digest_lanes.h"

#include <chrono>
#include <system_error>

#include "qvex/processors.h"
#include "qvex/sys_error.h"

namespace sumrix::hash {

namespace {

void (*laneDigestHook)(const uint8_t* data, uint32_t length) = nullptr;  // test seam

constexpr uint32_t kAllBlocks = UINT32_MAX;

// How long a thread out of work looks for the next block before it sleeps. The reading thread
// hands small files over every few tens of microseconds; a sleep and a wake-up for each costs
// about as much as digesting one.
constexpr auto kLookBeforeSleep = std::chrono::microseconds(50);

// Lanes waiting beyond one for each busy thread before a sleeping thread is woken for them: a
// busy thread is done with a small file in a few microseconds, and a thread woken too soon only
// finds the work taken and goes back to sleep, two system calls later.
constexpr uint32_t kBacklogBeyondBusy = 2;

// Reads of their own put off for the device, a quarter of them or more, before the lanes read no
// more files themselves.
constexpr uint32_t kWaitedReadsToStop = 16;

// Adds `n` to a count written under the lock and read without it: the reader that sees the new
// value sees all that was written before it.
void AddUnderLock(std::atomic<uint32_t>& count, int32_t n) {
  count.store(count.load(std::memory_order_relaxed) + static_cast<uint32_t>(n),
              std::memory_order_release);
}

}  // namespace

void testing::SetLaneDigestHook(void (*hook)(const uint8_t* data, uint32_t length)) {
  laneDigestHook = hook;
}

DigestLanes::DigestLanes(uint32_t slots)
    : slots_(slots),
      slotBlocks_(std::make_unique<std::atomic<uint32_t>[]>(slots)),
      slotRingBlocks_(slots, 0) {}

DigestLanes::~DigestLanes() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
}

uint32_t DigestLanes::Start(uint32_t threads, uint32_t lanes) {
  if (lanes < threads) lanes = threads;
  lanes_.reserve(lanes);
  for (uint32_t i = 0; i < lanes; ++i) {
    auto lane = std::make_unique<Lane>();
    lane->blocks.resize(slots_);
    lanes_.push_back(std::move(lane));
  }
  ready_.resize(lanes);
  putOff_.resize(lanes);
  // Taken from the back: the lowest lanes first.
  for (uint32_t i = lanes; i > 0; --i) freeLanes_.push_back(i - 1);
  // The calling thread digests too, while it waits.
  look_ = qvex::ProcessorCount() > threads;
  threads_.reserve(threads);
  for (uint32_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;  // the threads started so far do the work
    }
  }
  // Once every thread waits for work, a caller that waits for a digest can tell whether a
  // thread will take the block or it should.
  std::unique_lock<std::mutex> lock(mutex_);
  ++sleepers_;
  digested_.wait(lock, [this] { return idle_ == threads_.size(); });
  --sleepers_;
  return Threads();
}

void DigestLanes::SetCells(uint8_t* base, uint32_t slotBytes, uint32_t cellBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  cellBase_ = base;
  cellBytes_ = cellBytes;
  cellsPerSlot_ = cellBytes > 0 ? slotBytes / cellBytes : 0;
  cellBusy_.assign(size_t{slots_} * cellsPerSlot_, 0);
}

int32_t DigestLanes::Take() {
  if (freeLanes_.empty()) return -1;
  const uint32_t lane = freeLanes_.back();
  freeLanes_.pop_back();
  return static_cast<int32_t>(lane);
}

void DigestLanes::Release(int32_t lane) {
  Drain(lane);
  // Nothing of the lane is left to any thread: only the caller touches it now.
  Lane& l = *lanes_[static_cast<uint32_t>(lane)];
  l.failed = false;
  l.finished = false;
  l.putOff = false;
  l.outcome = ReadOutcome{};
  freeLanes_.push_back(static_cast<uint32_t>(lane));
}

void DigestLanes::Feed(int32_t lane, uint32_t slot, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++slotRingBlocks_[slot];
  Append(static_cast<uint32_t>(lane), Block{data, length, slot, kNoCell, OwnRead{}});
}

void DigestLanes::Append(uint32_t index, const Block& block) {
  Lane& l = *lanes_[index];
  l.blocks[(l.head + l.count) % slots_] = block;
  ++l.count;
  AddUnderLock(l.undigested, 1);
  AddUnderLock(slotBlocks_[block.slot], 1);
  if (!l.busy && !l.queued) PushReady(index);
}

uint32_t DigestLanes::FreeCell() {
  // The lowest free cell: the cells in use stay few and warm in the caches, and the rest of the
  // block is never touched for them.
  const uint32_t cells = static_cast<uint32_t>(cellBusy_.size());
  for (uint32_t cell = 0; cell < cells; ++cell) {
    if (cellBusy_[cell] == 0 && slotRingBlocks_[cell / cellsPerSlot_] == 0) return cell;
  }
  return kNoCell;
}

void DigestLanes::FeedRead(int32_t lane, const OwnRead& read) {
  std::unique_lock<std::mutex> lock(mutex_);
  uint32_t cell = kNoCell;
  // A cell frees as its block is digested, here or on a thread.
  WaitHelping(lock, [this, &cell] { return (cell = FreeCell()) != kNoCell; });
  cellBusy_[cell] = 1;
  Append(static_cast<uint32_t>(lane), Block{cellBase_ + size_t{cell} * cellBytes_, read.length,
                                            cell / cellsPerSlot_, cell, read});
}

bool DigestLanes::Drain(int32_t lane) {
  Lane& l = *lanes_[static_cast<uint32_t>(lane)];
  // Mostly the lane has long been done: no lock is needed to see so.
  if (l.undigested.load(std::memory_order_acquire) != 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitHelping(lock, [&l] { return l.undigested.load(std::memory_order_relaxed) == 0; });
  }
  return !l.failed;
}

void DigestLanes::WaitSlot(uint32_t slot) {
  if (SlotFree(slot)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  WaitHelping(lock,
              [this, slot] { return slotBlocks_[slot].load(std::memory_order_relaxed) == 0; });
}

template <typename Done>
void DigestLanes::WaitHelping(std::unique_lock<std::mutex>& lock, Done done) {
  while (!done()) {
    // A block no thread that looks for work will take at once: digesting it here beats sleeping
    // until a busy one comes to it (a sleeping one may not be woken for it at all). Only this
    // caller adds to the ready list, so none appears while it sleeps.
    if (readyCount_ > (looking_ ? 1u : 0u)) {
      DigestReady(lock, 1);
      continue;
    }
    ++sleepers_;
    digested_.wait(lock);
    --sleepers_;
  }
}

void DigestLanes::LookForWork(std::unique_lock<std::mutex>& lock) {
  looking_ = true;
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kLookBeforeSleep;
  while (readyCount_.load(std::memory_order_relaxed) == 0 &&
         putOffCount_.load(std::memory_order_relaxed) == 0 &&
         std::chrono::steady_clock::now() < until) {
  }
  lock.lock();
  looking_ = false;
}

void DigestLanes::PushReady(uint32_t lane) {
  ready_[(readyHead_ + readyCount_) % ready_.size()] = lane;
  ++readyCount_;
  lanes_[lane]->queued = true;
  // A busy thread comes to it when done, and one that looks finds it: a sleeping one is woken
  // only when no thread is awake. Those that are wake more as the backlog grows (DigestReady),
  // so that the wake-ups, each a system call, fall on them rather than on the reading thread.
  WakeIfNoneAwake();
}

void DigestLanes::WakeIfNoneAwake() {
  if (idle_ > 0 && busy_ == 0 && !looking_) work_.notify_one();
}

void DigestLanes::WakeForBacklog() {
  // A thread that looks for work finds it without a wake-up, and a busy one takes the next lane
  // when it is done: one more is woken only for a backlog beyond what those come to soon. Each
  // wake-up costs about what digesting a small file does.
  if (idle_ > 0 && !looking_ && readyCount_ + putOffCount_ > busy_ + kBacklogBeyondBusy)
    work_.notify_one();
}

bool DigestLanes::ReadOwn(const Block& block, Lane& lane, bool mayWait) {
  const OwnRead& own = block.own;
  uint8_t* const buffer = const_cast<uint8_t*>(block.data);
  uint32_t filled = static_cast<uint32_t>(lane.outcome.bytes);
  bool madeToWait = false;
  for (;;) {
    uint32_t got = 0;
    const qvex::BesideRead read = own.reader->ReadBeside(own.file, filled, buffer + filled,
                                                         own.request - filled, mayWait, &got);
    if (read == qvex::BesideRead::kNotCached) {
      lane.outcome.bytes = filled;
      return false;
    }
    if (read == qvex::BesideRead::kFailed) {
      const int error = qvex::LastSysError();
      // A file system that takes the open's non-blocking flag to its reads: as the ring does,
      // the file's reads are made to wait, and the read is made again, once.
      if (qvex::IsWouldBlockError(error) && !madeToWait && qvex::MakeReadsWait(own.file)) {
        madeToWait = true;
        continue;
      }
      lane.outcome.error = error != 0 ? error : qvex::InvalidArgumentError();
      break;
    }
    filled += got;
    // A read may end short before the end of the file; the rest is asked for again. One that
    // delivers nothing is at the end.
    if (got == 0 || filled >= own.length) break;
  }
  lane.outcome.bytes = filled;
  return true;
}

void DigestLanes::CountOwnRead(bool waited) {
  // A file the cache had dropped now and then (the system reclaims what it thinks cold) is no
  // reason to give up: only a good share of reads that waited is.
  ++ownReads_;
  if (waited) ++ownReadsWaited_;
  if (ownReadsWaited_ >= kWaitedReadsToStop && ownReadsWaited_ * 4 >= ownReads_) {
    readsWaited_.store(true, std::memory_order_relaxed);
  }
}

void DigestLanes::DigestReady(std::unique_lock<std::mutex>& lock, uint32_t most) {
  const uint32_t index = ready_[readyHead_];
  readyHead_ = (readyHead_ + 1) % static_cast<uint32_t>(ready_.size());
  --readyCount_;
  // More waiting than the busy threads will come to soon: another is woken for it, by a thread
  // of the lanes (a caller that digests meanwhile has its own work to go back to).
  if (most == kAllBlocks) WakeForBacklog();
  DigestLane(lock, index, most, false);
}

void DigestLanes::DigestPutOff(std::unique_lock<std::mutex>& lock) {
  const uint32_t index = putOff_[putOffHead_];
  putOffHead_ = (putOffHead_ + 1) % static_cast<uint32_t>(putOff_.size());
  --putOffCount_;
  DigestLane(lock, index, kAllBlocks, true);
}

void DigestLanes::DigestLane(std::unique_lock<std::mutex>& lock, uint32_t index, uint32_t most,
                             bool mayWait) {
  Lane& lane = *lanes_[index];
  lane.queued = false;
  lane.busy = true;
  for (uint32_t n = 0; n < most && lane.count > 0; ++n) {
    const Block block = lane.blocks[lane.head];
    lane.head = (lane.head + 1) % slots_;
    --lane.count;
    const bool skip = lane.failed;
    lock.unlock();
    uint32_t length = block.length;
    bool digest = !skip;
    if (block.cell != kNoCell) {
      if (!ReadOwn(block, lane, mayWait)) {
        // Its bytes are on their way: a thread comes back for them, while this one goes on with
        // the blocks that are there. (Its lane has no other block.)
        lock.lock();
        lane.head = (lane.head + slots_ - 1) % slots_;
        ++lane.count;
        lane.putOff = true;
        lane.busy = false;
        lane.queued = true;
        putOff_[(putOffHead_ + putOffCount_) % putOff_.size()] = index;
        ++putOffCount_;
        // Only a thread reads it now: one is woken for it where none is awake.
        WakeIfNoneAwake();
        WakeForBacklog();
        return;
      }
      // What a failed read left in the cell is never digested; a file that ended short or grew
      // is, and its byte count tells.
      digest = digest && lane.outcome.error == 0;
      length = static_cast<uint32_t>(lane.outcome.bytes);
    }
    bool ok = true;
    if (digest) {
      if (laneDigestHook) laneDigestHook(block.data, length);
      ok = lane.hasher.Update(block.data, length);
      // A block read here is its file's only one: the digest is finished where its state is in
      // the caches, and started again for the lane's next file.
      if (ok && block.cell != kNoCell) {
        lane.finished = lane.hasher.Final(lane.digest);
        if (lane.finished) lane.hasher.Reset();
      }
    }
    lock.lock();
    if (!ok) lane.failed = true;
    if (block.cell != kNoCell) {
      cellBusy_[block.cell] = 0;
      CountOwnRead(lane.putOff);
    } else {
      --slotRingBlocks_[block.slot];
    }
    AddUnderLock(slotBlocks_[block.slot], -1);
    AddUnderLock(lane.undigested, -1);
    if (sleepers_ > 0) digested_.notify_all();
  }
  lane.busy = false;
  if (lane.count > 0) PushReady(index);  // the rest of its blocks, for whoever comes next
}

void DigestLanes::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool looked = false;
  for (;;) {
    // A block put off for the device goes first once nothing else waits, or while a caller
    // waits: that caller may well wait for it.
    if (putOffCount_ > 0 && (readyCount_ == 0 || sleepers_ > 0)) {
      ++busy_;
      DigestPutOff(lock);
      --busy_;
      looked = false;
      continue;
    }
    if (readyCount_ > 0) {
      ++busy_;
      DigestReady(lock, kAllBlocks);
      --busy_;
      looked = false;
      continue;
    }
    if (ending_) return;  // nothing left to digest
    // The lock was let go while looking: what came meanwhile is seen above.
    if (!looked && look_ && !looking_) {
      looked = true;
      LookForWork(lock);
      continue;
    }
    ++idle_;
    if (sleepers_ > 0) digested_.notify_all();  // Start waits for every thread to get here
    work_.wait(lock);
    --idle_;
    looked = false;
  }
}

}  // namespace sumrix::hash
