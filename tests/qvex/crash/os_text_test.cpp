// The OS text of the crash log.
#include <gtest/gtest.h>

#include <string>

#include "qvex/crash/os_text.h"

namespace qvex::crash {
namespace {

std::string OsText(const OsVersionNumbers& v) {
  char buf[64];
  FormatOsText(buf, sizeof buf, v);
  return buf;
}

TEST(OsTextTest, SixNumbersInHexOfAtLeastTwoDigits) {
  EXPECT_EQ(OsText({10, 0, 0x4AA5, 0, 0, 0x100}), "0a/00/4aa5/00/00/100");
  EXPECT_EQ(OsText({}), "00/00/00/00/00/00");
  EXPECT_EQ(OsText({5, 1, 2600, 3, 0, 0x300}), "05/01/a28/03/00/300");
  // Eight bytes hold seven characters and the terminator, so the text breaks off inside the third
  // number: "0a/00/4aa5" ends as "0a/00/4". The result is 7, the characters written, not the
  // length of the full text.
  char small[8];
  EXPECT_EQ(FormatOsText(small, sizeof small, {10, 0, 0x4AA5, 0, 0, 0x100}), 7);
  EXPECT_STREQ(small, "0a/00/4");
}

}  // namespace
}  // namespace qvex::crash
