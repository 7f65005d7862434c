// The progress line's text: it must fit the terminal's width whatever the name, never cut a
// character in two, and keep the figures whole while there is room for them.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "app/progress_line.h"

namespace sumrix::app {
namespace {

using qvex::NChar;
using NString = std::basic_string<NChar>;

constexpr uint64_t kMiB = 1048576;

// `text` (ASCII and code points) in the native encoding: UTF-8 bytes or UTF-16 units.
NString Native(const std::u32string& text) {
  NString out;
  for (const char32_t c : text) {
    if constexpr (sizeof(NChar) == 1) {
      if (c < 0x80) {
        out += static_cast<NChar>(c);
      } else if (c < 0x800) {
        out += static_cast<NChar>(0xC0 | (c >> 6));
        out += static_cast<NChar>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<NChar>(0xE0 | (c >> 12));
        out += static_cast<NChar>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<NChar>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<NChar>(0xF0 | (c >> 18));
        out += static_cast<NChar>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<NChar>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<NChar>(0x80 | (c & 0x3F));
      }
    } else if (c >= 0x10000) {
      out += static_cast<NChar>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<NChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<NChar>(c);
    }
  }
  return out;
}

bool Continues(NChar c) {
  const auto code = static_cast<uint32_t>(static_cast<std::make_unsigned_t<NChar>>(c));
  if constexpr (sizeof(NChar) == 1) return (code & 0xC0) == 0x80;
  return code >= 0xDC00 && code <= 0xDFFF;
}

size_t Columns(const NString& text) {
  size_t n = 0;
  for (const NChar c : text) n += Continues(c) ? 0 : 1;
  return n;
}

bool EndsWith(const NString& text, const NString& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

ProgressFigures Figures(const NChar* name, bool sized) {
  ProgressFigures f;
  f.name = name;
  f.size = 2 * kMiB;
  f.sized = sized;
  f.done = kMiB;
  f.files = 3;
  f.bytes = 4 * kMiB;
  f.elapsedMs = 2000;
  return f;
}

TEST(ProgressLineTest, ShowsTheNameAndTheFiguresWhenTheyFit) {
  struct Row {
    bool sized;
    const NChar* expected;
  };
  const Row rows[] = {
      {true, NT("dir/a.bin  1.0 of 2.0 MiB | 3 files, 4.0 MiB, 2.0 MiB/s")},
      // A file read to its end, or standard input: no size to show.
      {false, NT("dir/a.bin  1.0 MiB | 3 files, 4.0 MiB, 2.0 MiB/s")},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FormatProgressLine(Figures(NT("dir/a.bin"), row.sized), 80), row.expected);
  }
}

TEST(ProgressLineTest, FitsTheWidthKeepingTheEndOfALongName) {
  const NString tail = NT("  1.0 of 2.0 MiB | 3 files, 4.0 MiB, 2.0 MiB/s");
  const NString ascii = NString(500, NT('d')) + NT("/the-end.bin");
  const NString emoji = Native(std::u32string(100, U'\U0001F600') + U"/\u00e9nd.bin");
  const NString accents = Native(std::u32string(100, U'\u00e9') + U"/x.bin");
  struct Row {
    const NString* name;
    int32_t columns;
    NString end;  // the end of the name that must survive
  };
  const Row rows[] = {
      {&ascii, 80, NT("/the-end.bin")},       {&ascii, 60, NT("-end.bin")},
      {&emoji, 80, Native(U"/\u00e9nd.bin")}, {&emoji, 61, Native(U"nd.bin")},
      {&accents, 70, NT("/x.bin")},           {&accents, 0, NT("/x.bin")},  // 0: taken as 80
      {&ascii, 5000, NT("/the-end.bin")},  // wider than any line needs
  };
  for (const Row& row : rows) {
    const NString line = FormatProgressLine(Figures(row.name->c_str(), true), row.columns);
    const int32_t columns = row.columns == 0 ? 80 : row.columns > 400 ? 400 : row.columns;
    SCOPED_TRACE(row.columns);
    EXPECT_EQ(Columns(line), static_cast<size_t>(columns - 1));
    ASSERT_EQ(line.compare(0, 3, NT("...")), 0);
    EXPECT_FALSE(Continues(line[3])) << "a character was cut in two";
    EXPECT_TRUE(EndsWith(line, row.end + tail));
  }
}

TEST(ProgressLineTest, ControlCharactersInANameCannotMoveTheCursor) {
  const NString line = FormatProgressLine(Figures(NT("a\nb\rc\td\x1b[2Je\x7f"), false), 80);
  EXPECT_EQ(line.substr(0, 13), NT("a?b?c?d?[2Je?"));
  EXPECT_EQ(line.find_first_of(NT("\n\r\t\x1b\x7f")), NString::npos);
}

TEST(ProgressLineTest, ANarrowTerminalGetsTheFiguresAlone) {
  // No room for a useful part of the name: the figures, cut to the width.
  EXPECT_EQ(FormatProgressLine(Figures(NT("a-long-name.bin"), true), 50),
            NT("1.0 of 2.0 MiB | 3 files, 4.0 MiB, 2.0 MiB/s"));
  EXPECT_EQ(FormatProgressLine(Figures(NT("a.bin"), true), 21), NT("1.0 of 2.0 MiB | 3 f"));
  EXPECT_EQ(FormatProgressLine(Figures(nullptr, true), 80),
            NT("1.0 of 2.0 MiB | 3 files, 4.0 MiB, 2.0 MiB/s"));
}

}  // namespace
}  // namespace sumrix::app
