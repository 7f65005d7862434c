// The crash time's calendar arithmetic, against the standard library's civil calendar.
#include "qvex/crash/log_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qvex::crash {
namespace {

bool Same(const LogTime& a, const LogTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

// The negative rows need division that rounds down. Second -1 belongs to day -1 at 23:59:59;
// rounding towards zero would put it on day 0 with a negative time.
TEST(CivilTimeTest, KnownMoments) {
  struct Row {
    int64_t seconds;
    LogTime expected;
  };
  const Row rows[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {951782400, {2000, 2, 29, 0, 0, 0}},      // a leap day of a 400-year leap year
      {4107542399, {2100, 2, 28, 23, 59, 59}},  // 2100 is no leap year
      {4107542400, {2100, 3, 1, 0, 0, 0}},
      {1718924908, {2024, 6, 20, 23, 8, 28}},
      {2147483647, {2038, 1, 19, 3, 14, 7}},
      {-11644473600, {1601, 1, 1, 0, 0, 0}},  // the start of Windows' file times
  };
  for (const Row& r : rows) {
    const LogTime t = CivilTime(r.seconds);
    EXPECT_TRUE(Same(t, r.expected))
        << r.seconds << ": " << t.year << "/" << t.month << "/" << t.day << " " << t.hour << ":"
        << t.minute << ":" << t.second;
  }
}

TEST(CivilTimeTest, EveryDayOfFiveCenturiesAgreesWithTheStandardCalendar) {
  using namespace std::chrono;
  // The range runs from late 1750 to late 2243 and so crosses 1800, 1900, 2100 and 2200, which are
  // not leap years, and 2000, which is.
  for (int64_t day = -80000; day <= 100000; ++day) {
    const year_month_day ymd{sys_days{days{day}}};
    // A time of day other than midnight also tests the split into day and time before 1970: day -1
    // gives -39138, which must read 1969/12/31 13:07:42.
    const int64_t seconds = day * 86400 + 13 * 3600 + 7 * 60 + 42;
    const LogTime expected{static_cast<int>(ymd.year()),
                           static_cast<int>(unsigned(ymd.month())),
                           static_cast<int>(unsigned(ymd.day())),
                           13,
                           7,
                           42};
    // Stops at the first wrong day, since one error in the arithmetic could otherwise report
    // thousands.
    ASSERT_TRUE(Same(CivilTime(seconds), expected)) << day;
  }
}

}  // namespace
}  // namespace qvex::crash
