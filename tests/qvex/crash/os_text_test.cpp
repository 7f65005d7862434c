// The OS text and the kernel release it is made of on Linux.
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
  char small[8];
  EXPECT_EQ(FormatOsText(small, sizeof small, {10, 0, 0x4AA5, 0, 0, 0x100}), 7);
  EXPECT_STREQ(small, "0a/00/4");
}

TEST(OsTextTest, KernelReleaseGivesMajorMinorAndPatch) {
  struct Case {
    const char* release;
    bool ok;
    uint32_t major, minor, patch;
    const char* text;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", true, 6, 1, 0, "06/01/00/00/00/00"},
      {"5.15.153.1-microsoft-standard-WSL2", true, 5, 15, 153, "05/0f/99/00/00/00"},
      {"6.8-rc1", true, 6, 8, 0, "06/08/00/00/00/00"},
      {"4.19.0+", true, 4, 19, 0, "04/13/00/00/00/00"},
      {"99999999999.1.2", true, UINT32_MAX, 1, 2, "ffffffff/01/02/00/00/00"},
      {"6", false, 0, 0, 0, "00/00/00/00/00/00"},
      {"linux-6.1", false, 0, 0, 0, "00/00/00/00/00/00"},
      {"", false, 0, 0, 0, "00/00/00/00/00/00"},
  };
  for (const Case& c : cases) {
    OsVersionNumbers v{7, 7, 7, 0, 0, 0};
    EXPECT_EQ(ParseKernelRelease(c.release, &v), c.ok) << c.release;
    EXPECT_EQ(v.major, c.major) << c.release;
    EXPECT_EQ(v.minor, c.minor) << c.release;
    EXPECT_EQ(v.build, c.patch) << c.release;
    EXPECT_EQ(OsText(v), c.text) << c.release;
  }
}

}  // namespace
}  // namespace qvex::crash
