// The minidump's memory info list: every mapping with its protection and kind.
// Crash context: part of the Linux minidump collector (minidump_collect_linux.cpp).
#pragma once

#include "qvex/crash/minidump/minidump_collect_state_linux.h"

namespace qvex::crash {

// One region per mapping of the memory map into s.p.regions, its protection and type in the
// Windows terms readers expect. False when the arena runs out.
bool CollectRegions(CollectState& s);

}  // namespace qvex::crash
