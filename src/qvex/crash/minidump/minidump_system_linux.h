// The minidump's system info, misc info and exception streams.
// Crash context: part of the Linux minidump collector (minidump_collect_linux.cpp).
#pragma once

#include "qvex/crash/minidump/minidump_collect_state_linux.h"

namespace qvex::crash {

// The system (kernel release, processor, processor count), the process's id and times, and the
// dump's time stamp into s.p. False when the arena runs out.
bool CollectSystem(CollectState& s);

// The exception stream: the faulting thread, the signal and the Windows exception code.
void CollectException(CollectState& s);

}  // namespace qvex::crash
