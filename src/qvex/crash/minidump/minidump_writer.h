// The minidump stream writer: lays out and writes a whole minidump from a description of the
// process that the platform's collector (minidump_collect_linux.cpp) fills.
//
// Crash context: everything here runs inside a signal handler. It allocates nothing, takes no
// lock and calls no library function that may; every byte goes out through a MinidumpSink.
// Failure is a result: the first write the sink refuses ends the call with false.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvex/crash/minidump/minidump_format.h"

namespace qvex::crash {

// Where a minidump goes: a file in the crash path, memory in the tests (the failure seam).
class MinidumpSink {
 public:
  // Appends `size` bytes; false when they could not all be written.
  virtual bool Write(const void* data, size_t size) = 0;
  // Appends `size` bytes of this process's memory from `address`; parts that cannot be read
  // are written as zeros. False only when the sink itself failed.
  virtual bool WriteMemory(uint64_t address, size_t size) = 0;
  // Cuts the output back to nothing, for the next attempt; false when that failed.
  virtual bool Rewind() = 0;

 protected:
  ~MinidumpSink() = default;
};

// A range of the process's memory to copy into the dump; `rva` is set by the writer.
struct MinidumpMemoryRange {
  uint64_t start;
  uint64_t size;
  uint32_t rva;
};

struct MinidumpThreadEntry {
  uint32_t threadId;
  uint32_t dumpFlags;  // MINIDUMP_THREAD_INFO flags (kThreadInfo...)
  MinidumpContextAmd64 context;
  uint64_t stackStart;  // the stack's bytes must lie inside one of the memory ranges
  uint64_t stackSize;
  uint64_t createTime;  // ThreadInfo times, as MINIDUMP_THREAD_INFO has them
  uint64_t kernelTime;
  uint64_t userTime;
  uint32_t contextRva;  // set by the writer
};

constexpr uint32_t kMaxBuildIdSize = 64;

struct MinidumpModuleEntry {
  uint64_t base;
  uint64_t size;
  const char* path;  // UTF-8 (bytes that are not become U+FFFD)
  uint32_t pathSize;
  uint32_t buildIdSize;  // 0: no CodeView record
  uint8_t buildId[kMaxBuildIdSize];
  uint32_t nameRva;  // set by the writer
  uint32_t cvRva;
};

// One entry of the MemoryInfoList.
struct MinidumpRegionEntry {
  uint64_t base;
  uint64_t size;
  uint64_t allocationBase;
  uint32_t protect;  // kPage...
  uint32_t type;     // kMem...
};

struct MinidumpHandleEntry {
  uint64_t handle;
  const char* typeName;
  uint32_t typeNameSize;
  const char* objectName;
  uint32_t objectNameSize;
  uint32_t attributes;
  uint32_t grantedAccess;
  uint32_t typeNameRva;  // set by the writer
  uint32_t objectNameRva;
};

template <typename T>
struct MinidumpList {
  T* items = nullptr;
  uint32_t count = 0;
};

// Everything a minidump holds. The type bits choose the optional streams; the collector fills
// only what they ask for. The writer fills the rva fields and the fixed fields of the records
// (architecture, platform, record sizes), nothing else.
struct MinidumpProcess {
  uint32_t dumpType = 0;
  uint32_t timeDateStamp = 0;
  MinidumpSystemInfo system{};
  const char* csdVersion = nullptr;
  uint32_t csdVersionSize = 0;
  MinidumpMiscInfo misc{};
  bool hasException = false;
  uint32_t exceptionThreadId = 0;  // its context is that thread's entry in `threads`
  MinidumpException exception{};
  MinidumpList<MinidumpThreadEntry> threads;
  MinidumpList<MinidumpModuleEntry> modules;
  MinidumpList<MinidumpMemoryRange> memory;  // sorted by start and disjoint (MergeMemoryRanges)
  MinidumpList<MinidumpRegionEntry> regions;
  MinidumpList<MinidumpHandleEntry> handles;
  const char* maps = nullptr;  // the maps text, written as the Linux maps stream when present
  uint32_t mapsSize = 0;
};

// Writes the whole minidump of `process` to `sink` from its start. False when a write failed
// or the content does not fit the format's 32-bit offsets.
bool WriteMinidumpStreams(MinidumpSink& sink, MinidumpProcess& process);

// Sorts `ranges` by start and merges overlapping and touching ones; returns the new count.
// Empty ranges are dropped.
uint32_t MergeMemoryRanges(MinidumpMemoryRange* ranges, uint32_t count);

// The dump type of the next attempt after a failed one: the highest set bit cleared.
constexpr uint32_t LowerDumpType(uint32_t dumpType) {
  if (dumpType == 0) return 0;
  uint32_t top = 0x80000000u;
  while ((dumpType & top) == 0) top >>= 1;
  return dumpType & ~top;
}

}  // namespace qvex::crash
