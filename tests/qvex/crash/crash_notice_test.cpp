// The crash notice: what it says for each set of files written, in the native character type,
// and a cut that keeps the line end.
#include "qvex/crash/crash_notice.h"

#include <gtest/gtest.h>

#include <string>

namespace qvex::crash {
namespace {

// A row says which facts are known and which files were written, and gives the exact line
// expected. CheckCases turns each row into a CrashNoticeFacts, formats it and compares the result,
// once for char and once for wchar_t, so one table of narrow strings serves both.
struct NoticeCase {
  bool haveCode;
  bool log;
  bool dump;
  const char* expected;
};

const NoticeCase kCases[] = {
    {true, true, true, "T crashed (exception C0000005): crash log /c/l, crash dump /c/d\n"},
    {true, true, false, "T crashed (exception C0000005): crash log /c/l, no crash dump written\n"},
    {true, false, true, "T crashed (exception C0000005): no crash log written, crash dump /c/d\n"},
    {true, false, false, "T crashed (exception C0000005): no crash log or dump could be written\n"},
    {false, true, true, "T crashed: crash log /c/l, crash dump /c/d\n"},
};

template <class C>
std::basic_string<C> Native(const char* s) {
  // Converts one char at a time, which is enough for the plain ASCII of the table.
  return std::basic_string<C>(s, s + std::char_traits<char>::length(s));
}

template <class C>
void CheckCases() {
  // The facts hold bare pointers into these strings, so the strings must outlive every
  // FormatCrashNotice call below.
  const auto title = Native<C>("T"), log = Native<C>("/c/l"), dump = Native<C>("/c/d");
  const auto end = Native<C>("\n");
  for (const NoticeCase& c : kCases) {
    CrashNoticeFacts<C> facts;
    facts.title = title.c_str();
    facts.haveCode = c.haveCode;
    // Set for the row without a code too: haveCode alone decides whether the number appears.
    facts.code = 0xC0000005;
    // A null path is how the formatter learns that the file was not written.
    facts.logPath = c.log ? log.c_str() : nullptr;
    facts.dumpPath = c.dump ? dump.c_str() : nullptr;
    facts.lineEnd = end.c_str();
    C line[256];
    const int32_t n = FormatCrashNotice(line, 256, facts);
    EXPECT_EQ(std::basic_string<C>(line, static_cast<size_t>(n)), Native<C>(c.expected))
        << c.expected;
  }
}

TEST(CrashNotice, NamesTheFilesWritten) {
  CheckCases<char>();
  CheckCases<wchar_t>();
}

TEST(CrashNotice, ATooLongLineIsCutBeforeItsLineEnd) {
  CrashNoticeFacts<char> facts;
  facts.title = "Sumrix";
  facts.haveCode = true;
  facts.code = 0x80000003;
  facts.lineEnd = "\r\n";
  char line[24];
  const int32_t n = FormatCrashNotice(line, sizeof line, facts);
  // Of the 24 characters one goes to the terminator and two to the line end, which leaves 21 for
  // text: "Sumrix crashed (excep".
  EXPECT_EQ(std::string(line, static_cast<size_t>(n)), "Sumrix crashed (excep\r\n");
  // n is 23 here: the returned length counts the line end but not the terminator.
  EXPECT_EQ(line[n], 0);
}

}  // namespace
}  // namespace qvex::crash
