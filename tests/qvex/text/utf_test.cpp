#include "qvex/text/utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace qvex {
namespace {

struct Utf16Case {
  std::u16string utf16;
  std::string utf8;
};

// Well-formed texts convert both ways; lone surrogates become U+FFFD (EF BF BD).
TEST(Utf16ToUtf8, ConvertsWholeTexts) {
  const Utf16Case cases[] = {
      {u"", ""},
      {u"plain", "plain"},
      {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {std::u16string(u"a") + char16_t(0xD83D), "a\xEF\xBF\xBD"},
      {std::u16string(1, char16_t(0xD83D)) + u"b", std::string("\xEF\xBF\xBD") + "b"},
      {std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf16ToUtf8(c.utf16.c_str(), nullptr, 0), static_cast<int32_t>(c.utf8.size() + 1));
    std::unique_ptr<char[]> dup(Utf16ToUtf8Dup(c.utf16.c_str()));
    EXPECT_EQ(std::string(dup.get()), c.utf8);
  }
}

// Each maximal ill-formed subpart becomes one U+FFFD, and the byte that broke a sequence is read
// again as the start of the next character.
TEST(Utf8ToUtf16, ReplacesIllFormedSequences) {
  const char16_t R = 0xFFFD;
  const Utf16Case cases[] = {
      {u"\u00e9\u20ac\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {u"\u0800\U00010000\U0010FFFF", "\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {{R, u'a'}, std::string("\x80") + "a"},         // stray continuation byte
      {{R, R}, "\xC0\x80"},                           // overlong NUL
      {{R, R, R}, "\xE0\x80\x80"},                    // overlong three-byte form
      {{R, u'A'}, std::string("\xE2\x82") + "A"},     // cut sequence, then ASCII
      {{R}, "\xF0\x9F\x98"},                          // cut at the end of the text
      {{R, R, R}, "\xED\xA0\x80"},                    // encoded surrogate
      {{R, R, R, R}, "\xF4\x90\x80\x80"},             // above U+10FFFF
      {{R, R, u'x'}, std::string("\xFE\xFF") + "x"},  // bytes that never occur
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8.c_str(), nullptr, 0), static_cast<int32_t>(c.utf16.size() + 1));
    std::unique_ptr<char16_t[]> dup(Utf8ToUtf16Dup(c.utf8.c_str()));
    EXPECT_EQ(std::u16string(dup.get()), c.utf16);
  }
}

TEST(Utf, EveryCodePointSurvivesARoundTrip) {
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all += static_cast<char16_t>(cp);
    } else {
      all += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      all += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  std::unique_ptr<char[]> utf8(Utf16ToUtf8Dup(all.c_str()));
  std::unique_ptr<char16_t[]> back(Utf8ToUtf16Dup(utf8.get()));
  EXPECT_TRUE(std::u16string(back.get()) == all);
}

// Buffer rules shared by both directions, shown on UTF-8: sizes 1, 0 and below, no buffer.
TEST(Utf16ToUtf8, HandlesDegenerateSizes) {
  char buf[8] = "XXXXXXX";
  EXPECT_EQ(Utf16ToUtf8(u"abc", buf, 1), 0);
  EXPECT_EQ(std::string(buf, 2), std::string("\0X", 2));

  memcpy(buf, "XXXXXXX", 8);
  EXPECT_EQ(Utf16ToUtf8(u"abc", buf, 0), 4);  // measures, writes nothing
  EXPECT_EQ(Utf16ToUtf8(u"abc", buf, -1), 0);
  EXPECT_STREQ(buf, "XXXXXXX");
  EXPECT_EQ(Utf16ToUtf8(u"abc", nullptr, 5), 0);
  EXPECT_EQ(Utf16ToUtf8(nullptr, nullptr, 0), 0);
  EXPECT_EQ(Utf16ToUtf8(nullptr, buf, 8), 0);
  EXPECT_STREQ(buf, "");
}

// "a" (1 byte), "€" (3 bytes), U+1F600 (4 bytes): a character that would straddle the end of the
// buffer is left out whole, and the text is terminated right after the last character kept.
TEST(Utf16ToUtf8, CutsAtWholeCharacters) {
  const char16_t* src = u"a\u20ac\U0001F600";
  const struct {
    int32_t size;
    const char* kept;
  } cases[] = {
      {2, "a"},
      {4, "a"},
      {5, "a\xE2\x82\xAC"},
      {8, "a\xE2\x82\xAC"},
      {9, "a\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char buf[16];
    memset(buf, 'X', sizeof buf);
    const auto kept = static_cast<int32_t>(strlen(c.kept));
    EXPECT_EQ(Utf16ToUtf8(src, buf, c.size), kept);
    EXPECT_EQ(std::string(buf, kept + 1), std::string(c.kept, kept + 1));
    EXPECT_EQ(buf[c.size], 'X');  // never past the buffer
  }
}

// A cut UTF-16 text never ends in half a surrogate pair, and units of the buffer beyond the text
// are not taken for text.
TEST(Utf8ToUtf16, CutsAtWholeCharacters) {
  const std::string src = std::string("a\xF0\x9F\x98\x80") + "b";  // U+1F600 is two units
  const struct {
    int32_t size;
    std::u16string kept;
  } cases[] = {
      {2, u"a"},
      {3, u"a"},
      {4, u"a\U0001F600"},
      {5, u"a\U0001F600b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char16_t buf[8];
    std::fill(std::begin(buf), std::end(buf), u'X');
    EXPECT_EQ(Utf8ToUtf16(src.c_str(), buf, c.size), static_cast<int32_t>(c.kept.size()));
    EXPECT_EQ(std::u16string(buf), c.kept);
    EXPECT_EQ(buf[c.size], u'X');
  }
}

TEST(Utf, DupOfNullIsANewEmptyText) {
  std::unique_ptr<char[]> narrow(Utf16ToUtf8Dup(nullptr));
  std::unique_ptr<char16_t[]> wide(Utf8ToUtf16Dup(nullptr));
  ASSERT_NE(narrow, nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(narrow[0], 0);
  EXPECT_EQ(wide[0], 0);
}

}  // namespace
}  // namespace qvex
