#include "qvex/text/line_ends.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qvex {
namespace {

TEST(LfToCrLf, TranslatesWithinTheBuffer) {
  const struct {
    const char* src;
    int32_t dstSize;
    const char* out;
  } cases[] = {
      {"a\nb", 16, "a\r\nb"},        {"\n\n", 16, "\r\n\r\n"},  // a leading LF has no CR before it
      {"a\r\nb\r", 16, "a\r\nb\r"},                             // existing CR LF and lone CR stay
      {"ab\n", 4, "ab\n"},                                      // no room for both: LF alone
      {"ab\n", 5, "ab\r\n"},         {"abcdef", 4, "abc"},      // cut at size - 1
      {"\n\n\n", 7, "\r\n\r\n\r\n"},  // the writer's sizing: 2 x length + 1
      {"\n\n\n\n", 6, "\r\n\r\n\n"}, {"abc", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    char dst[16];
    memset(dst, 'X', sizeof dst);
    EXPECT_EQ(LfToCrLf(c.src, dst, c.dstSize), static_cast<int32_t>(strlen(c.out)));
    EXPECT_STREQ(dst, c.out);
  }
}

// No more source bytes than the destination size are read: the source need not be terminated
// within that many bytes.
TEST(LfToCrLf, ReadsAtMostDstSizeSourceBytes) {
  const char unterminated[4] = {'\r', '\n', 'a', 'b'};
  char dst[8];
  EXPECT_EQ(LfToCrLf(unterminated, dst, 4), 3);
  EXPECT_STREQ(dst, "\r\na");
}

TEST(LfToCrLf, RejectsMissingTextOrRoom) {
  char dst[4] = "XYZ";
  EXPECT_EQ(LfToCrLf(nullptr, dst, 4), 0);
  EXPECT_EQ(LfToCrLf("a", nullptr, 4), 0);
  EXPECT_EQ(LfToCrLf("a", dst, 0), 0);
  EXPECT_EQ(LfToCrLf("a", dst, -1), 0);
  EXPECT_STREQ(dst, "XYZ");
}

}  // namespace
}  // namespace qvex
