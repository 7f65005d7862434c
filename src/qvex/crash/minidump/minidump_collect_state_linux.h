// What the steps of the Linux minidump collector share: the reserve and its arena, the crash,
// the process description being filled, and the memory map, which is read first and which the
// later steps look addresses up in. Each stream's step has a file of its own
// (minidump_threads_linux.h and its siblings); minidump_collect_linux.cpp runs them in order.
//
// Crash context throughout: raw system calls, the reserve's arena and small stack buffers.
#pragma once

#include <cstdint>

#include "qvex/crash/minidump/minidump_linux.h"
#include "qvex/crash/minidump/minidump_proc.h"
#include "qvex/crash/minidump/minidump_writer.h"

namespace qvex::crash {

struct CollectState {
  CollectState(MinidumpReserve& reserve, uint32_t dumpType, const MinidumpCrash& crash,
               MinidumpProcess& process)
      : reserve(reserve), arena(reserve.arena), crash(crash), p(process) {
    p.dumpType = dumpType;
  }

  // True when the dump type asks for `bit`.
  bool Wants(uint32_t bit) const { return (p.dumpType & bit) != 0; }
  // The mapping holding `address`, or null.
  const MapsEntry* FindMap(uint64_t address) const;
  // The module whose image holds the file mapping `m`, or null (once the modules are collected).
  const MinidumpModuleEntry* ModuleOf(const MapsEntry& m) const;
  // The boot time in seconds since 1970, from /proc/stat at its first need; 0 when unknown.
  uint64_t BootTime();
  // Clock ticks of the /proc times in 100-nanosecond units.
  uint64_t TicksTo100ns(uint64_t ticks) const { return ticks * (10000000 / reserve.clockTicks); }

  MinidumpReserve& reserve;
  MinidumpArena& arena;
  const MinidumpCrash& crash;
  MinidumpProcess& p;
  MapsEntry* maps = nullptr;  // the memory map's entries, in address order
  uint32_t mapCount = 0;
  uint64_t bootTime = 0;
};

// Reads /proc/self/maps into the arena (the text stays: the dump carries it) and its entries
// into s.maps. False when it cannot be read or the arena runs out.
bool ReadMaps(CollectState& s);

// "/proc/self/task/<tid>/<leaf>" into `path` (64 bytes).
void TaskPath(char* path, uint32_t tid, const char* leaf);

// The decimal entries of a /proc directory (threads, descriptors) into the arena; the
// directory's own descriptor is left out. Null when the directory cannot be read.
uint32_t* ListNumbers(const char* path, MinidumpArena& arena, uint32_t* count);

}  // namespace qvex::crash
