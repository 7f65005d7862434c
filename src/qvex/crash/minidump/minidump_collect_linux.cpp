// The Linux minidump collector: the process's state from /proc, the signal's context and the
// process's own memory, described for the stream writer: the memory map first
// (minidump_collect_state_linux.h), then one step per stream, each in a file of its own.
//
// Crash context throughout: only raw system calls (open, read, pread, readlink, fstat, fcntl,
// getdents64, process_vm_readv, uname, sched_getaffinity), memory from the reserve's arena and
// small buffers on the handler's stack. The other threads' registers come from the crash's own
// findings (thread_registers_linux.h), where it has them; for any other thread from
// /proc/self/task/<tid>/syscall, which the kernel fills for a thread blocked in the kernel
// without stopping it; a running thread has none to give.
#include "qvex/crash/minidump/minidump_collect_linux.h"

#include "qvex/crash/minidump/minidump_collect_state_linux.h"
#include "qvex/crash/minidump/minidump_handles_linux.h"
#include "qvex/crash/minidump/minidump_memory_linux.h"
#include "qvex/crash/minidump/minidump_modules_linux.h"
#include "qvex/crash/minidump/minidump_regions_linux.h"
#include "qvex/crash/minidump/minidump_system_linux.h"
#include "qvex/crash/minidump/minidump_threads_linux.h"

namespace qvex::crash {

bool CollectMinidumpProcess(MinidumpReserve& reserve, uint32_t dumpType, const MinidumpCrash& crash,
                            MinidumpProcess* process) {
  CollectState s(reserve, dumpType, crash, *process);
  s.arena.Reset();
  if (!ReadMaps(s) || !CollectThreads(s) || !CollectModules(s)) return false;
  if (s.Wants(kDumpWithHandleData) && !CollectHandles(s)) return false;
  if (s.Wants(kDumpWithFullMemoryInfo) && !CollectRegions(s)) return false;
  if (!CollectSystem(s)) return false;
  CollectException(s);
  return CollectMemory(s);  // last: it takes the rest of the arena
}

}  // namespace qvex::crash
