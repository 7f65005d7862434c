// The minidump's module list: the ELF images mapped into the process.
// Crash context: part of the Linux minidump collector (minidump_collect_linux.cpp).
#pragma once

#include "qvex/crash/minidump/minidump_collect_state_linux.h"

namespace qvex::crash {

// The images of the memory map (each from its file's first mapping over the later ones) into
// s.p.modules, with the GNU build id read from memory. False when the arena runs out.
bool CollectModules(CollectState& s);

}  // namespace qvex::crash
