// Escaped lines: which lines are escaped, how each character reads, and that the escape can be
// undone to the very bytes.
#include "qvex/text/line_escape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qvex {
namespace {

std::string Escaped(const std::string& line) {
  return HasControlChar(line.data(), line.size()) ? EscapeLine(line.data(), line.size()) : line;
}

TEST(LineEscape, Utf8LinesByteForByte) {
  const struct {
    std::string line;
    std::string shown;
  } cases[] = {
      {"  00ff <md5>: plain.txt", "  00ff <md5>: plain.txt"},
      {"a\\nb \"q\" \\x41", "a\\nb \"q\" \\x41"},  // look like escapes, but hold no control
      {"caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa7\xe2\x80\xaa",
       "caf\xc3\xa9 \xc2\xa0 \xe2\x80\xa7\xe2\x80\xaa"},
      {"\xff\x85\xc2"
       "A\xe2\x80",
       "\xff\x85\xc2"
       "A\xe2\x80"},     // bytes that are no character
      {"\xc2", "\xc2"},  // a lead byte at the end
      {"a\n  0000 <sha256>: ghost", "\\a\\n  0000 <sha256>: ghost"},
      {"back\\slash\r", "\\back\\\\slash\\r"},
      {"\t\x1b[31m\x7f\x01", "\\\\t\\x1b[31m\\x7f\\x01"},
      {"c1 \xc2\x80\xc2\x9f", "\\c1 \\xc2\\x80\\xc2\\x9f"},
      {"ls \xe2\x80\xa8 ps \xe2\x80\xa9", "\\ls \\xe2\\x80\\xa8 ps \\xe2\\x80\\xa9"},
      {"\xff\n\xfe", "\\\xff\\n\xfe"},       // invalid UTF-8 stays as its bytes
      {"\xff\xc2\x85", "\\\xff\\xc2\\x85"},  // a C1 control after a stray byte is one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Escaped(c.line), c.shown);
  }
}

// Wide text (Windows names) reads by code units; a control character shows the bytes of its
// UTF-8 form, as the narrow build shows the same name.
TEST(LineEscape, Utf16LinesShowTheSameEscapes) {
  const struct {
    std::u16string line;
    std::u16string shown;
  } cases[] = {
      {u"plain \u00e9\u00a0\u4e2d", u"plain \u00e9\u00a0\u4e2d"},
      {u"a\\n", u"a\\n"},
      {u"a\nb\\", u"\\a\\nb\\\\"},
      {u"\u0085|\u009f|\u2028|\u2029|\x7f|\x1f",
       u"\\\\xc2\\x85|\\xc2\\x9f|\\xe2\\x80\\xa8|\\xe2\\x80\\xa9|\\x7f|\\x1f"},
      {u"\u00e9\r\t", u"\\\u00e9\\r\\t"},
  };
  for (const auto& c : cases) {
    const bool control = HasControlChar(c.line.data(), c.line.size());
    EXPECT_EQ(control ? EscapeLine(c.line.data(), c.line.size()) : c.line, c.shown);
  }
  const std::wstring wide = L"w\u2028";
  EXPECT_EQ(EscapeLine(wide.data(), wide.size()), L"\\w\\xe2\\x80\\xa8");
}

// The reading a user applies: drop the mark, then turn each escape back into its byte.
std::string Unescape(const std::string& shown) {
  std::string out;
  for (size_t i = 1; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      out += shown[i];
      continue;
    }
    const char e = shown[++i];
    if (e == 'x') {
      out += static_cast<char>(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    }
  }
  return out;
}

// Any line at all: an escaped one starts with the mark, holds no control character, reads back
// to the line it came from, and every backslash in it after the mark starts an escape.
TEST(LineEscape, EscapedLinesReadBackToTheirBytes) {
  std::mt19937 random(20260101);
  const std::string alphabet = "ab\\n\n\r\tx\x1b\x7f\xc2\x85\x9f\xe2\x80\xa8\xa9\xff";
  for (int round = 0; round < 2000; ++round) {
    std::string line;
    for (size_t n = random() % 12; n > 0; --n) line += alphabet[random() % alphabet.size()];
    SCOPED_TRACE(::testing::PrintToString(line));
    if (!HasControlChar(line.data(), line.size())) continue;
    const std::string shown = EscapeLine(line.data(), line.size());
    ASSERT_EQ(shown[0], '\\');
    EXPECT_FALSE(HasControlChar(shown.data(), shown.size()));
    EXPECT_EQ(Unescape(shown), line);
    for (size_t i = 1; i < shown.size(); ++i) {
      if (shown[i] != '\\') continue;
      ASSERT_LT(i + 1, shown.size());
      EXPECT_NE(std::string("\\nrtx").find(shown[i + 1]), std::string::npos);
      if (shown[i + 1] == 'x') i += 2;
      ++i;
    }
  }
}

}  // namespace
}  // namespace qvex
