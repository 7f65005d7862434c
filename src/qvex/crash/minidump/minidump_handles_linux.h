// The minidump's handle list: the process's open file descriptors.
// Crash context: part of the Linux minidump collector (minidump_collect_linux.cpp).
#pragma once

#include "qvex/crash/minidump/minidump_collect_state_linux.h"

namespace qvex::crash {

// The descriptors of /proc/self/fd into s.p.handles, each with its target, file type, status
// flags and descriptor flags. False when the arena runs out.
bool CollectHandles(CollectState& s);

}  // namespace qvex::crash
