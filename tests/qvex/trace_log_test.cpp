// The trace line: its time and thread prefix and the cut of long messages.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "qvex/trace_log.h"

namespace qvex {
namespace {

std::string Line(uint32_t elapsedMs, uint32_t threadId, const char* fmt, ...) {
  char buf[kTraceLineBytes];
  std::memset(buf, 0x55, sizeof buf);
  va_list ap;
  va_start(ap, fmt);
  const int32_t length = FormatTraceLine(buf, elapsedMs, threadId, fmt, ap);
  va_end(ap);
  EXPECT_EQ(buf[length], 0);
  EXPECT_EQ(static_cast<size_t>(length), std::strlen(buf));
  return std::string(buf, length);
}

TEST(TraceLogTest, PrefixShowsSecondsHundredthsAndThread) {
  struct Row {
    uint32_t ms;
    uint32_t thread;
    const char* prefix;
  };
  const Row rows[] = {
      {2500, 0x1a4, "0002.50: [ 1a4]: "},
      {0, 0, "0000.00: [   0]: "},
      {9, 0xffff, "0000.00: [ffff]: "},       // hundredths are cut, not rounded
      {1999, 0x10000, "0001.99: [10000]: "},  // wide ids take more columns
      {10000000, 0xdeadbeef, "10000.00: [deadbeef]: "},
      {0xffffffffu, 7, "4294967.29: [   7]: "},  // the most a 32-bit tick difference holds
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Line(row.ms, row.thread, "m=%d\n", 5), std::string(row.prefix) + "m=5\n");
  }
}

TEST(TraceLogTest, WrappedTickCounterStillGivesTheElapsedTime) {
  // The caller subtracts in 32 bits: started 1 s before the wrap, read 1.5 s after it.
  const uint32_t start = 0xffffffffu - 999;
  const uint32_t now = 1500;
  EXPECT_EQ(Line(now - start, 1, "x").substr(0, 8), "0002.50:");
}

TEST(TraceLogTest, LongMessageIsCutSoTheLineHas4094Bytes) {
  const std::string message(5000, 'a');
  const std::string line = Line(2500, 0x1a4, "%s", message.c_str());
  EXPECT_EQ(line.size(), 4094u);
  EXPECT_EQ(line.substr(0, 17), "0002.50: [ 1a4]: ");
  EXPECT_EQ(line.find_first_not_of('a', 17), std::string::npos);

  // A longer prefix leaves less room for the message, never more for the line.
  EXPECT_EQ(Line(10000000, 0xdeadbeef, "%s", message.c_str()).size(), 4094u);
  // A message that just fits is whole.
  const std::string fits(4094 - 17, 'b');
  EXPECT_EQ(Line(2500, 0x1a4, "%s", fits.c_str()), "0002.50: [ 1a4]: " + fits);
}

TEST(TraceLogTest, SixteenCallsInARowGetSixteenBuffersThenStartOver) {
  std::set<char*> seen;
  char* first = NextTraceLineBuffer();
  seen.insert(first);
  for (int i = 1; i < 16; ++i) seen.insert(NextTraceLineBuffer());
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_EQ(NextTraceLineBuffer(), first);
}

}  // namespace
}  // namespace qvex
