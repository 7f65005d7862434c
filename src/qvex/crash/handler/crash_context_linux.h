// What the Linux crash handler reads from the signal and the process: the exception code of a
// signal, the registers of its context, the process's memory, the modules mapped and the return
// addresses of the faulting thread.
//
// Crash context throughout (see safe_format.h): raw system calls and memory reserved at
// installation only.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "qvex/crash/log/crash_log_sections.h"
#include "qvex/crash/log/stack_listing.h"
#include "qvex/crash/memory_reader.h"
#include "qvex/crash/minidump/minidump_linux.h"
#include "qvex/crash/minidump/minidump_proc.h"
#include "qvex/crash/minidump/own_memory_linux.h"

namespace qvex::crash {

// The Windows exception code the log and the report carry for a signal: SIGSEGV C0000005,
// SIGBUS C0000006, SIGILL C000001D, SIGFPE C0000094 for an integer divide by zero (si_code
// FPE_INTDIV) and C0000090 otherwise, SIGTRAP 80000003, SIGABRT 40000015, SIGSYS C0000096; 0
// for any other signal.
uint32_t ExceptionCodeForSignal(int signal, int siCode);

// The general registers and the instruction pointer of a signal's context.
void LogRegistersFromContext(const ucontext_t& context, LogRegisters* registers);

// Reads the process's own memory through ReadOwnMemory: never faults.
class OwnMemoryReader final : public MemoryReader {
 public:
  explicit OwnMemoryReader(const MinidumpReserve& reserve) : reserve_(reserve) {}
  bool Read(uint64_t address, void* out, size_t length) const override {
    return ReadOwnMemory(reserve_, address, out, length) == length;
  }

 private:
  const MinidumpReserve& reserve_;
};

// Modules from a /proc/self/maps text: a mapped file's module begins at its mapping of file
// offset 0 below the address; the vDSO counts as a module of its own.
class MapsModuleResolver final : public ModuleResolver {
 public:
  // Parses `text` (which it changes: each path gets a terminator) into `entries` of `capacity`.
  MapsModuleResolver(char* text, size_t size, MapsEntry* entries, uint32_t capacity);
  bool Resolve(uint64_t address, ModuleSpan* module) const override;
  uint32_t count() const { return count_; }

 private:
  MapsEntry* entries_;
  uint32_t count_ = 0;
};

// Normal context, at installation. Runs the unwinder once, so that its one-time set-up never
// happens in a signal handler.
void PrepareCrashFrames();

// The return addresses of the thread the signal interrupted, innermost (the faulting
// instruction) first, into `frames` of `capacity`; returns how many. Called in the handler: the
// C++ runtime's unwinder (libgcc's, loaded already) walks from the handler through the kernel's
// signal frame by the programs' unwind tables; it takes no lock and allocates nothing, since the
// C library finds each address's module with _dl_find_object.
int32_t CaptureCrashFrames(const ucontext_t& context, uint64_t* frames, int32_t capacity);

}  // namespace qvex::crash
