// Reading ahead of a walk: what a walk over a cold tree waits for most is not the files' data,
// which it reads with many requests in flight, nor the listings, which come fast even cold, but
// the lookup of each file's name and inode: an open that finds neither cached is handed to the
// kernel's workers, one wake-up and wait per file. A prefetch runs through the same tree on a
// thread of its own, in the walk's order and at most a set number of files ahead of it, listing
// the directories and looking the files up by name, so that the system's caches hold both by
// the time the walk gets there. Nothing it learns is kept.
//
// It opens no file: a device or FIFO in the tree is looked up, never opened. It follows no
// symbolic link, triggers no automount and stays on the file system of the directory it began
// in. What it cannot read it passes over; the walk meets and reports it as before.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "qvex/file.h"
#include "qvex/native_text.h"

namespace qvex {

class TreePrefetch {
 public:
  // True when looking up `name` in the directory `dir` would have to wait for the device: the
  // system's caches lack it, so the tree it is in is cold. False where the system cannot tell.
  static bool WouldWait(FileHandle dir, const NChar* name);

  // Starts reading ahead the files of the directory `dir` (the descriptor of a listing, which
  // may be closed once this returns) and, when `recursive`, of its subdirectories, depth first
  // in listing order, each directory's files before its subdirectories. It stays at most `lead`
  // files ahead of what Walked has been told. Null where the platform offers no reading ahead,
  // the process may open too few files to spare the directories it holds (fewer than 1024), or
  // the thread cannot be started.
  static std::unique_ptr<TreePrefetch> Start(FileHandle dir, bool recursive, uint32_t lead);

  // Stops the reading ahead and waits for its thread, which ends after the call it is in.
  ~TreePrefetch();
  TreePrefetch(const TreePrefetch&) = delete;
  TreePrefetch& operator=(const TreePrefetch&) = delete;

  // The walk has come `files` files further.
  void Walked(uint64_t files) { walked_.fetch_add(files, std::memory_order_relaxed); }

  // True once the whole tree has been read ahead (or the reading gave up).
  bool Done() const { return done_.load(std::memory_order_acquire); }

  // Files looked up so far, and directories listed.
  uint64_t FilesLooked() const { return looked_.load(std::memory_order_relaxed); }
  uint64_t DirsListed() const { return listed_.load(std::memory_order_relaxed); }

 private:
  struct Thread;  // the platform's thread and its state
  TreePrefetch() = default;

  std::unique_ptr<Thread> thread_;
  std::atomic<uint64_t> walked_{0};
  std::atomic<uint64_t> looked_{0};
  std::atomic<uint64_t> listed_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
};

}  // namespace qvex
