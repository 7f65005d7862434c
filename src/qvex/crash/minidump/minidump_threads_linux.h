// The minidump's thread list: every thread of the process, the faulting one first.
// Crash context: part of the Linux minidump collector (minidump_collect_linux.cpp).
#pragma once

#include "qvex/crash/minidump/minidump_collect_state_linux.h"

namespace qvex::crash {

// The threads of /proc/self/task into s.p.threads: the faulting thread's context from the
// signal, the others' from the crash's findings or their syscall file; with each stack (when the
// registers name it) and, when the dump type asks, the thread's times. False when the arena runs
// out.
bool CollectThreads(CollectState& s);

}  // namespace qvex::crash
