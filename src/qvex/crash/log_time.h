// The crash time on systems whose local-time functions are not safe in a signal handler: the
// handler adds the offset from UTC that installation noted to the system clock and turns the
// seconds into a date with plain arithmetic. Crash-safe.
#pragma once

#include <cstdint>

#include "qvex/crash/crash_log_sections.h"

namespace qvex::crash {

// The date and time `seconds` after 1970-01-01 00:00:00 in the proleptic Gregorian calendar
// (negative seconds lie before it).
LogTime CivilTime(int64_t seconds);

}  // namespace qvex::crash
