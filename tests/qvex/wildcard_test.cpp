// Wildcard matching of a pattern's last component.
#include <gtest/gtest.h>

#include "qvex/wildcard.h"

namespace qvex {
namespace {

TEST(WildcardTest, MatchesLikeASearchPattern) {
  struct Row {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Row rows[] = {
      {"*", "anything", true},
      {"*", ".", true},
      {"*.txt", "a.txt", true},
      {"*.txt", ".txt", true},
      {"*.txt", "a.txt.bak", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"??x", "abx", true},
      {"?", "\xc3\xa9", true},           // one character of two UTF-8 bytes
      {"?", "\xe2\x82\xac", true},       // and of three
      {"??", "\xc3\xa9", false},
      {"?", "\xff", true},               // a byte that is not UTF-8 counts alone
      {"x?y", "x\xff\xfey", false},
      {"File", "file", false},           // names compare case-sensitively
      {"[ab]", "[ab]", true},            // brackets are not special
      {"a**", "a", true},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(MatchWildcard(r.pattern, r.name), r.match) << r.pattern << " ~ " << r.name;
  }
}

TEST(WildcardTest, TellsPatternsFromNames) {
  EXPECT_TRUE(HasWildcards("a*"));
  EXPECT_TRUE(HasWildcards("?"));
  EXPECT_FALSE(HasWildcards("plain.txt"));
  EXPECT_FALSE(HasWildcards(""));
}

}  // namespace
}  // namespace qvex
