// Linux body of minidump_collect_state_linux.h: the memory map and the lookups in it, the
// /proc helpers the streams share. Crash context throughout.
#include "qvex/crash/minidump/minidump_collect_state_linux.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "qvex/crash/minidump/numbered_entries_linux.h"
#include "qvex/crash/minidump/own_memory_linux.h"
#include "qvex/crash/safe_format.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/unique_fd_posix.h"

namespace qvex::crash {

// Loads the process's memory map into the arena once, so that later steps look addresses up
// without parsing it again. The map text is claimed first and the entry array is allocated after
// it, since its size comes from the text's line count. FindMap's binary search relies on those
// entries being in address order, and ModuleOf finds nothing until the modules are filled in.
// BootTime and ListNumbers work in the arena's unclaimed tail, which lasts only if Keep claims it.
bool ReadMaps(CollectState& s) {
  size_t room = 0;
  char* text = s.arena.Rest(&room);
  room /= 2;  // the rest is for what the maps lead to
  size_t n = ReadOwnMaps(text, room);
  if (n == 0) return false;
  s.arena.Keep(n);
  s.p.maps = text;
  s.p.mapsSize = static_cast<uint32_t>(n);
  // The spare entry gives the last NextMapsEntry call, the one that returns false, a slot inside
  // the array.
  s.maps = s.arena.Allocate<MapsEntry>(CountLines(text, n) + 1);
  if (s.maps == nullptr) return false;
  size_t pos = 0;
  while (NextMapsEntry(text, n, &pos, &s.maps[s.mapCount])) ++s.mapCount;
  return true;
}

const MapsEntry* CollectState::FindMap(uint64_t address) const {
  // Finds the first mapping that starts after the address, so only the one before it can match.
  // With 0x1000-0x2000 and 0x3000-0x4000, 0x2800 steps back to the first and fails its exclusive
  // end.
  const MapsEntry* it = std::upper_bound(
      maps, maps + mapCount, address, [](uint64_t a, const MapsEntry& m) { return a < m.start; });
  if (it == maps) return nullptr;
  --it;
  return address < it->end ? it : nullptr;
}

const MinidumpModuleEntry* CollectState::ModuleOf(const MapsEntry& m) const {
  for (uint32_t i = 0; i < p.modules.count; ++i) {
    const MinidumpModuleEntry& mod = p.modules.items[i];
    if (m.start >= mod.base && m.start < mod.base + mod.size && m.inode != 0) return &mod;
  }
  return nullptr;
}

uint64_t CollectState::BootTime() {
  // Zero also means not read yet, so a failed read is tried again on the next call.
  if (bootTime == 0) {
    size_t room = 0;
    char* text = arena.Rest(&room);  // a scratch read: not kept
    bootTime = ParseBootTime(text, ReadOwnFile("/proc/stat", text, room));
  }
  return bootTime;
}

void TaskPath(char* path, uint32_t tid, const char* leaf) {
  SafeFormat(path, 64, "/proc/self/task/%u/%s", tid, leaf);
}

uint32_t* ListNumbers(const char* path, MinidumpArena& arena, uint32_t* count) {
  // Closed by its owner, which allocates nothing; close is async-signal-safe.
  const UniqueFd dir(OpenOwnFile(path, O_DIRECTORY));
  if (!dir.valid()) return nullptr;
  // Allocating zero items aligns the tail; the numbers go straight into it because their count is
  // unknown until the listing ends.
  uint32_t* numbers = arena.Allocate<uint32_t>(0);
  size_t room = 0;
  arena.Rest(&room);
  const uint32_t capacity = numbers == nullptr ? 0 : static_cast<uint32_t>(room / sizeof(uint32_t));
  uint32_t n = 0;
  auto take = [&](uint64_t v) {
    if (v != static_cast<uint64_t>(dir.get()) && n < capacity) {
      numbers[n++] = static_cast<uint32_t>(v);
    }
  };
  ListNumberedEntries(dir.get(), take);
  arena.Keep(n * sizeof(uint32_t));
  *count = n;
  return numbers;
}

}  // namespace qvex::crash
