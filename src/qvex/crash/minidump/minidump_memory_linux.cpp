// Linux body of minidump_memory_linux.h: the memory list, the ranges of memory the dump
// carries. Crash context throughout (see minidump_collect_linux.cpp).
#include "qvex/crash/minidump/minidump_memory_linux.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "qvex/crash/minidump/own_memory_linux.h"
#include "qvex/unique_fd_posix.h"

namespace qvex::crash {
namespace {

constexpr uint64_t kRegisterSpan = 256;  // bytes kept on each side of a register's value
constexpr uint64_t kMaxScannedMapping = uint64_t{4} << 30;  // larger ones are reservations
constexpr uint64_t kMemoryBudget = uint64_t{3} << 30;       // room left below the 32-bit offsets
constexpr uint64_t kPagemapGapPages = 16;  // absent runs shorter than this stay in one range

// The memory list's ranges as they are chosen, within the budget and the arena's room.
class MemoryCollector {
 public:
  explicit MemoryCollector(CollectState& s) : s_(s) {}

  // Memory ranges, in the order of their worth: stacks and the memory around the faulting
  // thread's registers, then the modules' data, then all private writable memory. What
  // passes the budget or the arena is left out: the dump keeps what matters most.
  bool Collect() {
    (void)s_.arena.Allocate<MinidumpMemoryRange>(0);  // aligns the rest for the ranges
    size_t room = 0;
    ranges_ = reinterpret_cast<MinidumpMemoryRange*>(s_.arena.Rest(&room));
    rangeCapacity_ =
        static_cast<uint32_t>(std::min<size_t>(room / sizeof(MinidumpMemoryRange), UINT32_MAX));

    for (uint32_t i = 0; i < s_.p.threads.count; ++i) {
      const MinidumpThreadEntry& t = s_.p.threads.items[i];
      AddRange(t.stackStart, t.stackStart + t.stackSize);
    }
    const MinidumpContextAmd64& x = s_.crash.context;
    const uint64_t registers[] = {x.rax, x.rbx, x.rcx, x.rdx, x.rsi, x.rdi, x.rbp, x.rsp, x.r8,
                                  x.r9,  x.r10, x.r11, x.r12, x.r13, x.r14, x.r15, x.rip};
    for (uint64_t v : registers) {
      const MapsEntry* m = s_.FindMap(v);
      if (m == nullptr || !m->read) continue;
      AddRange(v - m->start > kRegisterSpan ? v - kRegisterSpan : m->start,
               m->end - v > kRegisterSpan ? v + kRegisterSpan : m->end);
    }
    if (s_.Wants(kDumpWithDataSegs)) AddDataSegments();
    if (s_.Wants(kDumpWithPrivateReadWriteMemory)) AddPrivateMemory();

    uint32_t n = MergeMemoryRanges(ranges_, rangeCount_);
    s_.arena.Keep(n * sizeof(MinidumpMemoryRange));
    s_.p.memory = {ranges_, n};
    return true;
  }

 private:
  void AddRange(uint64_t start, uint64_t end) {
    if (end <= start) return;
    if (rangeBytes_ + (end - start) > kMemoryBudget || rangeCount_ == rangeCapacity_) return;
    ranges_[rangeCount_++] = {start, end - start, 0};
    rangeBytes_ += end - start;
  }

  // Each module's writable mappings, with the anonymous one right after that holds its .bss.
  void AddDataSegments() {
    for (uint32_t i = 0; i < s_.mapCount; ++i) {
      const MapsEntry& m = s_.maps[i];
      if (!m.write || !m.read || m.shared || s_.ModuleOf(m) == nullptr) continue;
      AddRange(m.start, m.end);
      if (i + 1 < s_.mapCount) {
        const MapsEntry& next = s_.maps[i + 1];
        if (next.start == m.end && next.inode == 0 && next.pathSize == 0 && next.read &&
            next.write) {
          AddRange(next.start, next.end);
        }
      }
    }
  }

  void AddPrivateMemory() {
    // Closed by its owner, which allocates nothing; close is async-signal-safe.
    const UniqueFd pagemap(OpenOwnFile("/proc/self/pagemap"));
    uint64_t arenaStart = reinterpret_cast<uint64_t>(s_.arena.base());
    uint64_t arenaEnd = arenaStart + s_.arena.size();
    for (uint32_t i = 0; i < s_.mapCount; ++i) {
      const MapsEntry& m = s_.maps[i];
      if (!m.read || !m.write || m.shared || m.end - m.start > kMaxScannedMapping) continue;
      // The arena is the crash path's own scratch memory: nothing of the process is in it.
      if (arenaStart < m.end && arenaEnd > m.start) {
        AddPrivate(pagemap.get(), m, m.start, std::min(m.end, arenaStart));
        AddPrivate(pagemap.get(), m, std::max(m.start, arenaEnd), m.end);
      } else {
        AddPrivate(pagemap.get(), m, m.start, m.end);
      }
    }
  }

  void AddPrivate(int pagemap, const MapsEntry& m, uint64_t start, uint64_t end) {
    if (end <= start) return;
    if (m.inode == 0) {
      AddPresentRuns(pagemap, start, end);
    } else {
      AddRange(start, end);  // a file's pages that are not in memory still hold its data
    }
  }

  // Anonymous memory never touched reads as zeros, so only pages present or swapped out (as
  // /proc/self/pagemap tells) are taken; short absent runs are kept to avoid splintering.
  // Without pagemap the whole range is taken.
  void AddPresentRuns(int pagemap, uint64_t start, uint64_t end) {
    const uint64_t page = s_.reserve.pageSize;
    uint64_t first = start / page, last = (end + page - 1) / page;
    uint64_t runStart = 0, runEnd = 0;
    bool inRun = false;
    uint64_t entries[512];
    for (uint64_t p = first; p < last;) {
      ssize_t got = pagemap < 0 ? -1
                                : pread(pagemap, entries,
                                        std::min<uint64_t>(last - p, 512) * sizeof(uint64_t),
                                        static_cast<off_t>(p * sizeof(uint64_t)));
      if (got < static_cast<ssize_t>(sizeof(uint64_t))) {
        if (got < 0 && errno == EINTR) continue;
        AddRange(std::max(start, (inRun ? runStart : p) * page), end);
        return;
      }
      uint64_t n = static_cast<uint64_t>(got) / sizeof(uint64_t);
      for (uint64_t k = 0; k < n; ++k) {
        if ((entries[k] >> 62) == 0) continue;  // bit 63 present, bit 62 swapped
        uint64_t pg = p + k;
        if (inRun && pg - runEnd <= kPagemapGapPages) {
          runEnd = pg + 1;
          continue;
        }
        if (inRun) AddRange(std::max(start, runStart * page), std::min(end, runEnd * page));
        runStart = pg;
        runEnd = pg + 1;
        inRun = true;
      }
      p += n;
    }
    if (inRun) AddRange(std::max(start, runStart * page), std::min(end, runEnd * page));
  }

  CollectState& s_;
  MinidumpMemoryRange* ranges_ = nullptr;
  uint32_t rangeCount_ = 0;
  uint32_t rangeCapacity_ = 0;
  uint64_t rangeBytes_ = 0;
};

}  // namespace

bool CollectMemory(CollectState& s) {
  MemoryCollector memory(s);
  return memory.Collect();
}

}  // namespace qvex::crash
