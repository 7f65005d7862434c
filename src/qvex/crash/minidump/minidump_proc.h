// Readers of the /proc texts the Linux minidump collector works from. Pure text parsing with
// no system calls, so the rules are unit-tested everywhere.
//
// Crash context: every function here is safe in a signal handler (no allocation, no locale).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvex::crash {

// One line of /proc/<pid>/maps.
struct MapsEntry {
  uint64_t start;
  uint64_t end;
  uint64_t offset;
  uint64_t inode;
  uint32_t device;  // major << 20 | minor, enough to tell files apart with the inode
  bool read, write, execute, shared;
  const char* path;  // points into the text; empty for anonymous memory
  uint32_t pathSize;
};

// Parses the line at text[*pos] (up to its line feed or `size`) into `entry` and moves *pos
// past it. False at the end of the text or for a line that is not a maps line (then skipped).
bool NextMapsEntry(const char* text, size_t size, size_t* pos, MapsEntry* entry);

// Number of line feeds in the text: an upper bound of its maps entries.
uint32_t CountLines(const char* text, size_t size);

// From a /proc/<pid>/stat or task stat text: user and kernel time and the start time after
// boot, all in clock ticks. False when the text is cut short.
bool ParseStatTimes(const char* text, size_t size, uint64_t* userTicks, uint64_t* kernelTicks,
                    uint64_t* startTicks);

// From /proc/<pid>/task/<tid>/syscall: the stack pointer and program counter of a blocked
// thread. False for a running thread ("running") or an unreadable text.
bool ParseSyscallRegisters(const char* text, size_t size, uint64_t* sp, uint64_t* pc);

// The "btime" line of /proc/stat: boot time in seconds since 1970; 0 when missing.
uint64_t ParseBootTime(const char* text, size_t size);

// Reads major, minor and patch from a kernel release such as "6.1.0-18-amd64" (the leading
// dot-separated numbers, each saturating at 2^32 - 1; a missing patch, as in "6.8-rc1", reads as
// 0). False, with all three 0, when the text does not begin "<n>.<n>". Crash-safe.
bool ParseKernelRelease(const char* release, uint32_t* major, uint32_t* minor, uint32_t* patch);

}  // namespace qvex::crash
