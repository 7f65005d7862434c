// The Linux minidump: the process's state collected from /proc and the signal's context, and
// written by the stream writer with the streams the dump type's bits choose, as dbghelp's
// MiniDumpWriteDump would on Windows.
//
// Installation (normal context) calls PrepareMinidump once. The signal handler (crash context)
// fills a MinidumpCrash and calls WriteMinidumpAttempts or WriteMinidump: they use only
// system calls and the memory prepared, so they are safe on the handler's alternate stack.
// The handler keeps errno for the interrupted code; these calls change it.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "qvex/crash/minidump/minidump_arena.h"
#include "qvex/crash/minidump/minidump_format.h"
#include "qvex/crash/minidump/minidump_writer.h"
#include "qvex/crash/minidump/thread_registers_linux.h"

namespace qvex::crash {

// Enough for the maps text, the threads, modules, descriptors and memory ranges of a large
// process; an attempt that runs out fails, and the lower types need less.
constexpr size_t kMinidumpArenaBytes = size_t{4} << 20;

// What installation prepares for the crash path.
struct MinidumpReserve {
  MinidumpArena arena;
  int probePipe[2] = {-1, -1};  // reads memory where process_vm_readv is refused (seccomp)
  uint32_t clockTicks = 100;    // AT_CLKTCK: the unit of the /proc times
  uint32_t pageSize = 4096;
};

// Normal context. Maps `arenaBytes` of private memory once (not touched until a crash) and
// opens the probe pipe. False when the memory could not be had; the reserve is then empty.
bool PrepareMinidump(MinidumpReserve* reserve, size_t arenaBytes = kMinidumpArenaBytes);

// Normal context. Gives back what PrepareMinidump took.
void ReleaseMinidump(MinidumpReserve* reserve);

// What the signal handler knows of the fault.
struct MinidumpCrash {
  uint32_t threadId;             // the faulting thread, on which the handler runs
  uint32_t signalNumber;         // si_signo
  int32_t signalCode;            // si_code
  uint32_t exceptionCode;        // the Windows exception code the crash log carries for the signal
  uint64_t faultAddress;         // si_addr
  MinidumpContextAmd64 context;  // FillMinidumpContext of the signal's ucontext
  OtherThreadRegisters others;   // the other threads' registers, where they could be read
};

// Crash context. The faulting thread's registers, as the minidump's CONTEXT_AMD64.
void FillMinidumpContext(const ucontext_t& uc, MinidumpContextAmd64* context);

// Crash context. One attempt: collects what `dumpType` asks for and writes the minidump to
// `sink` from its start. False when a write failed or the reserved memory ran out.
bool WriteMinidump(MinidumpSink& sink, uint32_t dumpType, const MinidumpCrash& crash,
                   MinidumpReserve& reserve);

// Crash context. Attempts from *dumpType down: after each failure, unless the type was
// already 0, cuts the output back, clears the highest set bit and stores the lowered type in
// *dumpType. True when an attempt succeeded; *dumpType is then the type written.
bool WriteMinidumpAttempts(MinidumpSink& sink, uint32_t* dumpType, const MinidumpCrash& crash,
                           MinidumpReserve& reserve);

// A sink over a file descriptor: positioned writes from offset 0, so the descriptor's own
// position does not matter; memory the process cannot read is written as zeros.
class MinidumpFileSink final : public MinidumpSink {
 public:
  MinidumpFileSink(int fd, uint32_t pageSize) : fd_(fd), pageSize_(pageSize) {}
  bool Write(const void* data, size_t size) override;
  bool WriteMemory(uint64_t address, size_t size) override;
  // Truncates the file to nothing.
  bool Rewind() override;
  uint64_t size() const { return offset_; }

 private:
  bool Put(const void* data, size_t size, bool* unreadable);

  int fd_;
  uint32_t pageSize_;
  uint64_t offset_ = 0;
};

}  // namespace qvex::crash
