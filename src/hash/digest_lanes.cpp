// The digest lanes: a few threads serving more lanes, one lock for all. A block is a read unit of
// the ring (32 KiB and up) or a whole small file, and a thread sleeps only when no lane has a
// block waiting, so the lock and the wake-ups cost little beside the digests.
#include "hash/digest_lanes.h"

#include <chrono>
#include <system_error>

#include "qvex/processors.h"

namespace sumrix::hash {

namespace {

void (*laneDigestHook)(const uint8_t* data, uint32_t length) = nullptr;  // test seam

constexpr uint32_t kAllBlocks = UINT32_MAX;

// How long a thread out of work looks for the next block before it sleeps. The reading thread
// hands small files over every few tens of microseconds; a sleep and a wake-up for each costs
// about as much as digesting one.
constexpr auto kLookBeforeSleep = std::chrono::microseconds(50);

}  // namespace

void testing::SetLaneDigestHook(void (*hook)(const uint8_t* data, uint32_t length)) {
  laneDigestHook = hook;
}

DigestLanes::DigestLanes(uint32_t slots) : slots_(slots), slotBlocks_(slots, 0) {}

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
  freeCount_ = lanes;
  // The calling thread digests too, while it waits.
  const uint32_t processors = qvex::ProcessorCount();
  look_ = processors > threads;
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

int32_t DigestLanes::Take() {
  for (uint32_t i = 0; i < lanes_.size(); ++i) {
    if (lanes_[i]->held) continue;
    lanes_[i]->held = true;
    --freeCount_;
    return static_cast<int32_t>(i);
  }
  return -1;
}

void DigestLanes::Release(int32_t lane) {
  Drain(lane);
  Lane& l = *lanes_[static_cast<uint32_t>(lane)];
  std::lock_guard<std::mutex> lock(mutex_);
  l.held = false;
  l.failed = false;
  ++freeCount_;
}

void DigestLanes::Feed(int32_t lane, uint32_t slot, const uint8_t* data, uint32_t length) {
  Lane& l = *lanes_[static_cast<uint32_t>(lane)];
  std::lock_guard<std::mutex> lock(mutex_);
  l.blocks[(l.head + l.count) % slots_] = Block{data, length, slot};
  ++l.count;
  ++slotBlocks_[slot];
  if (!l.busy && !l.queued) PushReady(static_cast<uint32_t>(lane));
}

bool DigestLanes::Drain(int32_t lane) {
  Lane& l = *lanes_[static_cast<uint32_t>(lane)];
  std::unique_lock<std::mutex> lock(mutex_);
  WaitHelping(lock, [&l] { return l.count == 0 && !l.busy; });
  return !l.failed;
}

void DigestLanes::WaitSlot(uint32_t slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitHelping(lock, [this, slot] { return slotBlocks_[slot] == 0; });
}

bool DigestLanes::SlotFree(uint32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  return slotBlocks_[slot] == 0;
}

template <typename Done>
void DigestLanes::WaitHelping(std::unique_lock<std::mutex>& lock, Done done) {
  while (!done()) {
    // A block no awake thread will take: digesting it here beats sleeping until one does. Only
    // this caller adds to the ready list, so none appears while it sleeps.
    if (readyCount_ > idle_) {
      DigestReady(lock, 1);
      continue;
    }
    ++sleepers_;
    digested_.wait(lock);
    --sleepers_;
  }
}

void DigestLanes::LookForWork(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kLookBeforeSleep;
  while (readyCount_.load(std::memory_order_relaxed) == 0 &&
         std::chrono::steady_clock::now() < until) {
  }
  lock.lock();
}

void DigestLanes::PushReady(uint32_t lane) {
  ready_[(readyHead_ + readyCount_) % ready_.size()] = lane;
  ++readyCount_;
  lanes_[lane]->queued = true;
  if (idle_ > 0) work_.notify_one();
}

void DigestLanes::DigestReady(std::unique_lock<std::mutex>& lock, uint32_t most) {
  const uint32_t index = ready_[readyHead_];
  readyHead_ = (readyHead_ + 1) % static_cast<uint32_t>(ready_.size());
  --readyCount_;
  Lane& lane = *lanes_[index];
  lane.queued = false;
  lane.busy = true;
  for (uint32_t n = 0; n < most && lane.count > 0; ++n) {
    const Block block = lane.blocks[lane.head];
    const bool skip = lane.failed;
    lock.unlock();
    bool ok = true;
    if (!skip) {
      if (laneDigestHook) laneDigestHook(block.data, block.length);
      ok = lane.hasher.Update(block.data, block.length);
    }
    lock.lock();
    if (!ok) lane.failed = true;
    lane.head = (lane.head + 1) % slots_;
    --lane.count;
    --slotBlocks_[block.slot];
    if (sleepers_ > 0) digested_.notify_all();
  }
  lane.busy = false;
  if (lane.count > 0) PushReady(index);  // the rest of its blocks, for whoever comes next
}

void DigestLanes::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool looked = false;
  for (;;) {
    if (readyCount_ > 0) {
      DigestReady(lock, kAllBlocks);
      looked = false;
      continue;
    }
    if (ending_) return;  // nothing left to digest
    // The lock was let go while looking: what came meanwhile is seen above.
    if (!looked && look_) {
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
