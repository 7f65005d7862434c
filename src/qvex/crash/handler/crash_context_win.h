// What the Windows crash handler reads from an exception and the process: the registers of the
// exception's context, the process's memory, the loaded modules and the faulting thread's return
// addresses.
//
// Crash context throughout (see safe_format.h) but for PrepareCrashQueries, which installation
// calls. The system calls used here take no lock of the program's own.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qvex/crash/log/crash_log_sections.h"
#include "qvex/crash/log/stack_listing.h"
#include "qvex/crash/memory_reader.h"

namespace qvex::crash {

// Normal context, at installation: looks up what the queries below use that older Windows
// versions lack (K32GetModuleInformation in kernel32; psapi's GetModuleInformation, bound at its
// first call, serves where it is missing).
void PrepareCrashQueries();

// The general registers and the instruction pointer of an exception's context.
void LogRegistersFromContext(const CONTEXT& context, LogRegisters* registers);

// Reads the process's own memory after probing it with IsBadReadPtr: never faults.
class ProbedMemoryReader final : public MemoryReader {
 public:
  bool Read(uint64_t address, void* out, size_t length) const override;
};

// The module holding an address: GetModuleHandleExA by address (the reference count left as
// it is), its file name in the ANSI code page (GetModuleFileNameA) and its base address
// (GetModuleInformation).
class LoadedModuleResolver final : public ModuleResolver {
 public:
  bool Resolve(uint64_t address, ModuleSpan* module) const override;

 private:
  mutable char fileName_[MAX_PATH] = {};
};

// The return addresses of the calling thread (RtlCaptureStackBackTrace), innermost first, into
// `frames` of `capacity`; returns how many.
int32_t CaptureOwnFrames(uint64_t* frames, int32_t capacity);

// The return addresses of a thread stopped at `context` (another thread's exception), beginning
// with the context's instruction pointer: unwound by the images' unwind tables on x86-64, as
// RtlCaptureStackBackTrace does for its own thread, and along the frame-pointer chain on 32-bit
// x86. A stack too corrupt to unwind ends the list where the unwinding failed.
int32_t WalkContextFrames(const CONTEXT& context, const MemoryReader& memory, uint64_t* frames,
                          int32_t capacity);

}  // namespace qvex::crash
