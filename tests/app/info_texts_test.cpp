// The version records, the notice cut and the libraries block the banner and report are made of.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/info_texts.h"
#include "app/version.h"

namespace sumrix::app {
namespace {

// The pieces are cut in a fixed order: find the first capital C that stands before the first tab,
// then copy up to that tab. Without such a C, or without a tab, nothing is copied, so the last
// four rows leave the cache empty.
TEST(InfoTextsTest, NoticeIsCutBetweenTheFirstCapitalCAndTheFirstTab) {
  struct Row {
    const char* record;
    const char* notice;
  };
  const Row rows[] = {
      {"@(#)Copyright (C) 2026 X\tversion.cpp ver1", "Copyright (C) 2026 X"},
      {"@(#)Copyright\tCopy\t", "Copyright"},    // the first TAB ends it
      {"@(#)copyright (C) 2026\tv", "C) 2026"},  // the first capital C starts it
      {"@(#)C\t", "C"},
      {"@(#)no capital at all\tv", ""},
      {"@(#)Copyright without tab", ""},
      {"@(#)\tCopyright after the tab", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    // A zeroed cache for each row is needed because a filled one is left alone: a shared cache
    // would still hold the first row's notice in the second row.
    char cache[kInfoCacheBytes] = {};
    CutNoticeOnce(row.record, cache);
    EXPECT_STREQ(cache, row.notice) << row.record;
  }
}

// All three calls share one cache. The first finds no capital C and leaves it empty, the second
// fills it, and the third must then change nothing.
TEST(InfoTextsTest, NoticeIsCutOnceAndRetriedWhileEmpty) {
  char cache[kInfoCacheBytes] = {};
  CutNoticeOnce("no notice here", cache);
  EXPECT_STREQ(cache, "");
  CutNoticeOnce("@(#)Copyright A\tx", cache);
  EXPECT_STREQ(cache, "Copyright A");
  CutNoticeOnce("@(#)Copyright B\tx", cache);
  EXPECT_STREQ(cache, "Copyright A");
}

// The notice is 301 characters and has to exceed the cache for this to test the cut. With
// kInfoCacheBytes above 302 the expected text would take in the tab and the test would fail.
TEST(InfoTextsTest, NoticeLongerThanTheCacheIsCutAtItsSize) {
  const std::string record = "C" + std::string(300, 'x') + "\t";
  char cache[kInfoCacheBytes] = {};
  CutNoticeOnce(record.c_str(), cache);
  EXPECT_EQ(std::string(cache), record.substr(0, kInfoCacheBytes - 1));
}

// What the what-string tools and the notice cut rely on.
TEST(InfoTextsTest, VersionRecordsAreWhatStringsThatDifferOnlyInTheirYears) {
  for (const char* record : {kBannerVersionRecord, kReportVersionRecord}) {
    const std::string text = record;
    EXPECT_EQ(text.rfind("@(#)Copyright (C) ", 0), 0u) << text;
    const size_t tab = text.find('\t');
    ASSERT_NE(tab, std::string::npos);
    EXPECT_EQ(text.substr(tab), "\tversion.cpp ver" SUMRIX_VERSION);
    // The notice starts after the four characters "@(#)", so tab - 4 is its length; strictly less
    // leaves room for the ending NUL.
    EXPECT_LT(tab - 4, size_t{kInfoCacheBytes});
    EXPECT_EQ(text.substr(tab - 18, 18), " Sumrix developers");
  }
  // The loop held both records to the same start and the same end, so a difference can only lie
  // between them.
  EXPECT_STRNE(kBannerVersionRecord, kReportVersionRecord);
}

TEST(InfoTextsTest, LibrariesBlockIsThreeLinesWithinItsCache) {
  const std::string block = kLibrariesBlock;
  EXPECT_LT(block.size(), size_t{kInfoCacheBytes});
  EXPECT_EQ(block.rfind("  Using Library:\r\n   xxHash: C", 0), 0u) << block;
  // The heading line with its CR LF is 18 characters long, so the search from 18 finds the end of
  // the xxHash line.
  const size_t second = block.find("\r\n", 18);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(block.compare(second, 15, "\r\n   OpenSSL: C"), 0) << block;
  EXPECT_EQ(block.find('\n', second + 2), std::string::npos);  // no line end after the third
  EXPECT_NE(block.back(), '\n');
}

TEST(InfoTextsTest, BuildDateHasItsFixedForm) {
  const char* date = GetBuildDate();
  ASSERT_EQ(std::strlen(date), 19u);
  for (int i = 0; i < 19; ++i) {
    const char expected = "0000/00/00 00:00:00"[i];
    if (expected == '0') {
      EXPECT_TRUE(date[i] >= '0' && date[i] <= '9') << date;
    } else {
      EXPECT_EQ(date[i], expected) << date;
    }
  }
  // The loop above accepts zeros as digits, so an all-zero date has to be refused separately.
  EXPECT_STRNE(date, "0000/00/00 00:00:00") << "the build found no commit date";
}

}  // namespace
}  // namespace sumrix::app
