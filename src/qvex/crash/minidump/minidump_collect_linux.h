// The Linux minidump collector, behind WriteMinidump: what the process holds, described for
// the stream writer.
#pragma once

#include <cstdint>

#include "qvex/crash/minidump/minidump_linux.h"
#include "qvex/crash/minidump/minidump_writer.h"

namespace qvex::crash {

// Crash context. Resets the reserve's arena and fills `process` with what `dumpType` asks for,
// from /proc and `crash`; the description lives in the arena until the next call. False when
// the arena ran out before the description was complete.
bool CollectMinidumpProcess(MinidumpReserve& reserve, uint32_t dumpType, const MinidumpCrash& crash,
                            MinidumpProcess* process);

}  // namespace qvex::crash
