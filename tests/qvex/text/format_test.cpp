#include "qvex/text/format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace qvex {
namespace {

int32_t CallV(char* buf, int32_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int32_t n = FormatBoundedV(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

int32_t CallNV(NChar* buf, int32_t size, const NChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int32_t n = FormatBoundedNV(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

struct CutCase {
  int32_t size;
  int32_t result;
  const char* stored;  // null: the buffer is not touched
};

// A 10-character text into buffers around its length, and the sizes that write nothing.
constexpr CutCase kCutCases[] = {
    {11, 10, "0123456789"},
    {12, 10, "0123456789"},
    {10, 9, "012345678"},
    {5, 4, "0123"},
    {1, 0, ""},
    {0, 0, nullptr},
    {-3, 0, nullptr},
};

TEST(FormatBounded, CutsAtSizeLessOne) {
  for (const auto& c : kCutCases) {
    SCOPED_TRACE(c.size);
    char buf[16];
    memset(buf, 'X', sizeof buf);
    EXPECT_EQ(CallV(buf, c.size, "%s%d", "01234", 56789), c.result);
    if (c.stored) {
      EXPECT_STREQ(buf, c.stored);
    } else {
      EXPECT_EQ(buf[0], 'X');
    }
  }
}

TEST(FormatBoundedW, CutsAtSizeLessOne) {
  for (const auto& c : kCutCases) {
    SCOPED_TRACE(c.size);
    wchar_t buf[16];
    wmemset(buf, L'X', 16);
    EXPECT_EQ(FormatBoundedW(buf, c.size, L"%ls%d", L"01234", 56789), c.result);
    if (c.stored) {
      EXPECT_EQ(std::wstring(buf), std::wstring(c.stored, c.stored + strlen(c.stored)));
    } else {
      EXPECT_EQ(buf[0], L'X');
    }
  }
}

TEST(FormatBounded, MeasuresWithoutABuffer) {
  EXPECT_EQ(FormatBounded(nullptr, 0, "%s-%d", "abc", 42), 6);
  EXPECT_EQ(FormatBounded(nullptr, 5, "%s", "abc"), 0);
  // Longer than the wide measurer's first scratch buffer, so it has to grow.
  const std::wstring longText(5000, L'w');
  EXPECT_EQ(FormatBoundedW(nullptr, 0, L"<%ls>", longText.c_str()), 5002);
  EXPECT_EQ(FormatBoundedW(nullptr, 0, L""), 0);
}

TEST(FormatBounded, FormatsTheProgramsConversions) {
  char buf[64];
  EXPECT_EQ(FormatBounded(buf, sizeof buf, "%d|%lld|%.1f|%s", -7, -5000000000LL, 2.5, "x"), 20);
  EXPECT_STREQ(buf, "-7|-5000000000|2.5|x");
  EXPECT_EQ(FormatBounded(buf, sizeof buf, "%s", ""), 0);
  EXPECT_STREQ(buf, "");

  wchar_t wbuf[64];
  EXPECT_EQ(FormatBoundedW(wbuf, 64, L"%d|%lld|%.1f", 3, 1LL << 40, 0.5), 19);
  EXPECT_EQ(std::wstring(wbuf), L"3|1099511627776|0.5");
}

// A wide format that cannot be carried out measures as 0 and leaves a terminated text. Only
// where the wide printf reads "%s" as a narrow text can a test provoke that on purpose.
TEST(FormatBoundedW, FailedFormattingLeavesATerminatedText) {
  if (sizeof(wchar_t) != 4) GTEST_SKIP() << "needs the C library's wide printf";
  const char* notInLocale = "ok\xFF";  // not a character in the C locale
  EXPECT_EQ(FormatBoundedW(nullptr, 0, L"%s", notInLocale), 0);
  wchar_t buf[8];
  wmemset(buf, L'X', 8);
  const int32_t n = FormatBoundedW(buf, 8, L"%s", notInLocale);
  EXPECT_LT(n, 8);
  EXPECT_EQ(static_cast<int32_t>(wcslen(buf)), n);
}

TEST(FormatBoundedNV, FormatsNativeText) {
  NChar buf[16];
  EXPECT_EQ(CallNV(buf, 16, NT("%d:%d"), 12, 34), 5);
  EXPECT_EQ(std::basic_string<NChar>(buf), NT("12:34"));
  EXPECT_EQ(CallNV(buf, 3, NT("%d"), 12345), 2);
  EXPECT_EQ(std::basic_string<NChar>(buf), NT("12"));
}

}  // namespace
}  // namespace qvex
