// One crash log entry, section after section, the same on every system: header, registers,
// stacks, register memory, the dump step, the stack-trace listing and the closing line. The
// platform's crash handler gathers the facts of the crash, opens the log and hands both in;
// what it does before (the nesting rule) and after (closing the files, the prompt, ending the
// process) stays with it.
//
// Crash-safe throughout (see safe_format.h).
#pragma once

#include <cstdint>

#include "qvex/crash/exception_state.h"
#include "qvex/crash/log/crash_log_sections.h"
#include "qvex/crash/log/stack_listing.h"
#include "qvex/crash/memory_reader.h"

namespace qvex::crash {

// The return addresses of the faulting thread, taken when the listing is due: an unwinder that
// faults then has cost nothing of what the entry holds already.
class FrameSource {
 public:
  // Fills `frames` (innermost first) up to `capacity`; returns how many.
  virtual int32_t Capture(uint64_t* frames, int32_t capacity) = 0;

 protected:
  ~FrameSource() = default;
};

// What the crash handler knows of one crash.
struct CrashFacts {
  LogTime crashTime;
  // Null when the system handed in no exception record: the entry then holds the header, the
  // dump section and the closing line only.
  const LogRegisters* registers = nullptr;
  uint32_t code = 0;     // the Windows exception code
  uint64_t address = 0;  // the faulting instruction
  const MemoryReader* memory = nullptr;
  // The return addresses of the faulting thread, innermost first, taken from it right before the
  // listing (up to kMaxCapturedFrames); none when null.
  FrameSource* frameSource = nullptr;
  const ModuleResolver* modules = nullptr;
  char pathSeparator = '/';  // of the module file names
};

// The dump step: writes the minidump, appends " size=%d flags=%x" to the log after a successful
// attempt, and compresses the dump. Runs between the "dump info" heading and the listing.
class CrashDumpStep {
 public:
  virtual void Run(SafeText& scratch, LogSink& log) = 0;

 protected:
  ~CrashDumpStep() = default;
};

// Writes the entry to `log`, formatting each section in `scratch` (kCrashTextBytes or more);
// calls RunCrashWorkHook after the header. Returns the listing's attribution (all false when
// there were no registers).
ModuleAttribution WriteCrashEntry(const ExceptionState& state, const CrashFacts& crash,
                                  CrashDumpStep& dump, SafeText& scratch, LogSink& log);

}  // namespace qvex::crash
