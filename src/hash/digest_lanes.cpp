// The digest lanes: one thread per lane, one lock for all. A block is a read unit of the ring
// (32 KiB and up), so a lock per block costs nothing beside its digest.
#include "hash/digest_lanes.h"

#include <system_error>

namespace sumrix::hash {

namespace {

void (*laneDigestHook)(const uint8_t* data, uint32_t length) = nullptr;  // test seam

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
  for (auto& lane : lanes_) lane->work.notify_one();
  for (auto& lane : lanes_) lane->thread.join();
}

uint32_t DigestLanes::Start(uint32_t lanes) {
  lanes_.reserve(lanes);
  for (uint32_t i = 0; i < lanes; ++i) {
    auto lane = std::make_unique<Lane>();
    lane->blocks.resize(slots_);
    Lane& ref = *lane;
    try {
      // The thread runs on the lane it is given, whose place never moves.
      lane->thread = std::thread([this, &ref] { Run(ref); });
    } catch (const std::system_error&) {
      break;  // the lanes started so far do the work
    }
    lanes_.push_back(std::move(lane));
  }
  freeCount_ = Count();
  return Count();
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    l.blocks[(l.head + l.count) % slots_] = Block{data, length, slot};
    ++l.count;
    ++slotBlocks_[slot];
  }
  l.work.notify_one();
}

bool DigestLanes::Drain(int32_t lane) {
  Lane& l = *lanes_[static_cast<uint32_t>(lane)];
  std::unique_lock<std::mutex> lock(mutex_);
  digested_.wait(lock, [&l] { return l.count == 0; });
  return !l.failed;
}

void DigestLanes::WaitSlot(uint32_t slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  digested_.wait(lock, [this, slot] { return slotBlocks_[slot] == 0; });
}

bool DigestLanes::SlotFree(uint32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  return slotBlocks_[slot] == 0;
}

void DigestLanes::Run(Lane& lane) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    lane.work.wait(lock, [this, &lane] { return lane.count > 0 || ending_; });
    if (lane.count == 0) return;  // ending, with nothing left to digest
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
    digested_.notify_all();
  }
}

}  // namespace sumrix::hash
