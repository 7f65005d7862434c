#include "qvex/text/path_join.h"

#include <gtest/gtest.h>

#include <string>

namespace qvex {
namespace {

template <class C>
std::basic_string<C> Join(const C* dir, const C* name, C separator) {
  C buf[64];
  const int32_t n = JoinPath(buf, dir, name, separator);
  EXPECT_EQ(n, static_cast<int32_t>(std::char_traits<C>::length(buf)));
  return buf;
}

// The Windows rules: only the backslash separates.
TEST(JoinPath, JoinsWithBackslash) {
  const std::u16string highEnd = std::u16string(u"C:\\a") + char16_t(0xD83D);
  const struct {
    std::u16string dir, name, joined;
  } cases[] = {
      {u"C:\\Temp\\", u"x.log", u"C:\\Temp\\x.log"},
      {u"C:\\Temp", u"x.log", u"C:\\Temp\\x.log"},
      {u"", u"x.log", u"x.log"},
      {u"C:/Temp/", u"x.log", u"C:/Temp/\\x.log"},
      {highEnd, u"x.log", u"C:\\a\\x.log"},  // half a character cut off the directory
      {u"C:\\Temp", u"", u"C:\\Temp\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Join(c.dir.c_str(), c.name.c_str(), u'\\'), c.joined);
  }
}

// The POSIX rules: '/' separates, and a name is raw bytes, so a byte that would be half of a
// UTF-16 pair elsewhere is kept.
TEST(JoinPath, JoinsRawBytesWithSlash) {
  EXPECT_EQ(Join("/tmp", "f", '/'), "/tmp/f");
  EXPECT_EQ(Join("/tmp/", "f", '/'), "/tmp/f");
  EXPECT_EQ(Join("/", "f", '/'), "/f");
  EXPECT_EQ(Join("a\\", "f", '/'), "a\\/f");
  EXPECT_EQ(Join("d\xED\xA0", "\xFF", '/'), "d\xED\xA0/\xFF");
}

TEST(JoinPath, NullOrSameDirectoryExtendsTheDestination) {
  char16_t buf[32] = u"C:\\dir";
  EXPECT_EQ(JoinPath(buf, nullptr, u"*", u'\\'), 8);
  EXPECT_EQ(std::u16string(buf), u"C:\\dir\\*");

  NChar native[32] = NT("top");
  EXPECT_EQ(JoinPath(native, native, NT("sub")), 7);
  EXPECT_EQ(std::basic_string<NChar>(native), NT("top") NSEP NT("sub"));
}

TEST(CopyBoundedW, CopiesAtMostNLessOne) {
  const struct {
    int32_t n;
    int32_t copied;
    std::u16string stored;  // "~" when nothing may be written
  } cases[] = {
      {0, 0, u"~~~~~~~~"}, {-1, 0, u"~~~~~~~~"}, {1, 0, u""},
      {4, 3, u"abc"},      {7, 6, u"abcdef"},    {100, 6, u"abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    char16_t buf[9] = u"~~~~~~~~";
    EXPECT_EQ(CopyBoundedW(buf, u"abcdef", c.n), c.copied);
    EXPECT_EQ(std::u16string(buf), c.stored);
  }
}

}  // namespace
}  // namespace qvex
