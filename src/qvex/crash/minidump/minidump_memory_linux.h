// The minidump's memory list: which of the process's memory the dump carries.
// Crash context: part of the Linux minidump collector (minidump_collect_linux.cpp).
#pragma once

#include "qvex/crash/minidump/minidump_collect_state_linux.h"

namespace qvex::crash {

// Memory ranges into s.p.memory, in the order of their worth: stacks and the memory around the
// faulting thread's registers, then the modules' data, then all private writable memory, as the
// dump type asks. What passes the budget or the arena is left out. Takes the rest of the arena,
// so it runs last. True always.
bool CollectMemory(CollectState& s);

}  // namespace qvex::crash
