// The crash log's times: a local date and time as the log prints it, and the crash time on
// systems whose local-time functions are not safe in a signal handler: the handler adds the
// offset from UTC that installation noted to the system clock and turns the seconds into a date
// with plain arithmetic. Crash-safe.
#pragma once

#include <cstdint>

namespace qvex::crash {

// A local date and time as the log prints it (the fields of a SYSTEMTIME, or of a struct tm
// with the year and month made civil).
struct LogTime {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
};

// The date and time `seconds` after 1970-01-01 00:00:00 in the proleptic Gregorian calendar
// (negative seconds lie before it).
LogTime CivilTime(int64_t seconds);

}  // namespace qvex::crash
