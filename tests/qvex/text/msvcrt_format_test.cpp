#include "qvex/text/msvcrt_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "qvex/text/format.h"

namespace qvex {
namespace {

std::wstring Rewritten(const wchar_t* format) {
  wchar_t out[128];
  const size_t length = ToMsvcrtFormat(format, out, 128);
  EXPECT_EQ(length, wcslen(out)) << format;
  return out;
}

TEST(ToMsvcrtFormat, WritesLongLongAsI64) {
  const struct {
    const wchar_t* format;
    const wchar_t* expected;
  } rows[] = {
      // The program's own formats.
      {L"  io_unit=%lldKB ovl=%lld\n", L"  io_unit=%I64dKB ovl=%I64d\n"},
      {L"read size err (%lld of %lld) in \"%s\"\n", L"read size err (%I64d of %I64d) in \"%s\"\n"},
      {L"\nTotal: %lldfiles, %.1fMiB, %.1fsec, %.1fMiB/s\n",
       L"\nTotal: %I64dfiles, %.1fMiB, %.1fsec, %.1fMiB/s\n"},
      {L"Can't allocate %lld bytes of read buffers (%d)\n",
       L"Can't allocate %I64d bytes of read buffers (%d)\n"},
      // Every conversion of the size, with flags, width and precision in front.
      {L"%llu %llx %llX %llo %lli", L"%I64u %I64x %I64X %I64o %I64i"},
      {L"%016llx|%-5lld|%+lld|% lld|%#llx", L"%016I64x|%-5I64d|%+I64d|% I64d|%#I64x"},
      {L"%*lld %.*lld %*.*lld %10.3lld", L"%*I64d %.*I64d %*.*I64d %10.3I64d"},
      // What is no "ll" length modifier stays as it is.
      {L"%%lld is 100%% %ld %ls %s %I64d %d", L"%%lld is 100%% %ld %ls %s %I64d %d"},
      {L"ll all %lf call", L"ll all %lf call"},
      {L"", L""},
      {L"ends in %", L"ends in %"},
      {L"ends in %ll", L"ends in %I64"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Rewritten(row.format), row.expected) << row.format;
  }
}

TEST(ToMsvcrtFormat, CutsLikeSnprintfAndCountsTheWhole) {
  // "%I64d=" is 6 units.
  wchar_t out[8];
  wmemset(out, L'X', 8);
  EXPECT_EQ(ToMsvcrtFormat(L"%lld=", out, 8), 6u);
  EXPECT_EQ(std::wstring(out), L"%I64d=");
  EXPECT_EQ(ToMsvcrtFormat(L"%lld=", out, 4), 6u);
  EXPECT_EQ(std::wstring(out), L"%I6");
  EXPECT_EQ(ToMsvcrtFormat(L"%lld=", out, 1), 6u);
  EXPECT_EQ(std::wstring(out), L"");
  out[0] = L'X';
  EXPECT_EQ(ToMsvcrtFormat(L"%lld=", out, 0), 6u);
  EXPECT_EQ(out[0], L'X');
}

// Through the platform's wide printf (on Windows the rewritten format and msvcrt): a 64-bit value
// prints whole, and the arguments after it keep their places.
TEST(ToMsvcrtFormat, WideFormattingKeepsSixtyFourBitArguments) {
  wchar_t buf[128];
  FormatBoundedW(buf, 128, L"%lld|%llu|%016llx|%d|%.1f", INT64_MIN, UINT64_MAX,
                 0x0123456789abcdefULL, 42, 2.5);
  EXPECT_EQ(std::wstring(buf),
            L"-9223372036854775808|18446744073709551615|0123456789abcdef|42|2.5");
  // Longer than the rewriter's own buffer on the stack.
  const std::wstring longFormat = std::wstring(300, L'.') + L"%lld|%d";
  EXPECT_EQ(FormatBoundedW(nullptr, 0, longFormat.c_str(), 1LL << 40, 7), 300 + 15);
}

}  // namespace
}  // namespace qvex
