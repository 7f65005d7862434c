// The registers of the process's other threads, for the Linux minidump.
//
// A process cannot read its own threads' registers: the kernel gives them to a tracer only. So
// the crash handler starts a helper process (a plain clone of itself, without exec, running the
// same code on a copy of its memory) that attaches to every other thread with ptrace
// (PTRACE_SEIZE, then PTRACE_INTERRUPT), reads its registers (PTRACE_GETREGS and
// PTRACE_GETFPREGS), hands them back through a pipe, and keeps the threads stopped until the
// handler lets them go: the dump's stacks are then the ones the registers point into, as with
// the threads Windows suspends for its minidump. The handler names the helper as its tracer
// (PR_SET_PTRACER), which Yama's restricted mode asks for.
//
// Where ptrace is refused (Yama's admin-only or no-attach modes, a seccomp filter, an undumpable
// process) or a thread does not stop within a second (a thread in an uninterruptible wait), that
// thread keeps what /proc/<tid>/syscall gives the collector: the stack and instruction pointers
// of a thread blocked in the kernel, nothing for a running one.
//
// Crash context throughout: raw system calls, memory reserved at installation.
#pragma once

#include <cstdint>

#include "qvex/crash/minidump/minidump_format.h"
#include "qvex/unique_fd_posix.h"

namespace qvex::crash {

struct ThreadRegisters {
  uint32_t threadId;
  MinidumpContextAmd64 context;  // control, integer, segments and floating point
};

// What the helper found: `count` threads' registers in `items`.
struct OtherThreadRegisters {
  const ThreadRegisters* items = nullptr;
  uint32_t count = 0;
};

// The other threads of the process stopped for as long as the object lives.
class StoppedThreads {
 public:
  // Stops every thread of this process but `crashThread` and reads their registers into
  // `memory` (room for `capacity` threads, reserved at installation). Gives up on a thread that
  // does not stop within the wait; found() then lacks it.
  StoppedThreads(uint32_t crashThread, ThreadRegisters* memory, uint32_t capacity);
  // Lets the threads go on and ends the helper.
  ~StoppedThreads();
  StoppedThreads(const StoppedThreads&) = delete;
  StoppedThreads& operator=(const StoppedThreads&) = delete;

  OtherThreadRegisters found() const { return {memory_, count_}; }

 private:
  ThreadRegisters* memory_;
  uint32_t count_ = 0;
  long helper_ = -1;
  UniqueFd release_;  // the helper's pipe: closing it lets the threads go
};

// The registers of `threadId` among `others`, or null.
const MinidumpContextAmd64* FindThreadRegisters(const OtherThreadRegisters& others,
                                                uint32_t threadId);

}  // namespace qvex::crash
