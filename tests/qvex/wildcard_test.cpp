// Wildcard matching of a pattern's last component.
#include <gtest/gtest.h>

#include "qvex/wildcard.h"

namespace qvex {
namespace {

TEST(WildcardTest, MatchesLikeASearchPattern) {
  struct Row {
    const NChar* pattern;
    const NChar* name;
    bool match;
  };
  // A character is one UTF-8 sequence in narrow text and one UTF-16 unit or surrogate pair in
  // wide text: "?" takes all of "é", "€" or "😀" either way.
  const Row rows[] = {
      {NT("*"), NT("anything"), true},
      {NT("*"), NT("."), true},
      {NT("*.txt"), NT("a.txt"), true},
      {NT("*.txt"), NT(".txt"), true},
      {NT("*.txt"), NT("a.txt.bak"), false},
      {NT("a*b*c"), NT("aXbYbZc"), true},
      {NT("a*b*c"), NT("aXbYbZ"), false},
      {NT("?"), NT("a"), true},
      {NT("?"), NT(""), false},
      {NT("?"), NT("ab"), false},
      {NT("??x"), NT("abx"), true},
      {NT("?"), NT("é"), true},
      {NT("?"), NT("€"), true},
      {NT("?"), NT("😀"), true},
      {NT("??"), NT("é"), false},
      {NT("??"), NT("😀"), false},
      {NT("?"), NT("\xff"), true},  // narrow: a byte that is not UTF-8 counts alone
      {NT("x?y"), NT("x\xff\xfey"), false},
      {NT("File"), NT("file"), false},  // names compare case-sensitively
      {NT("[ab]"), NT("[ab]"), true},   // brackets are not special
      {NT("a**"), NT("a"), true},
      {NT("*a*a*a*a*b"), NT("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(MatchWildcard(r.pattern, r.name), r.match) << r.pattern << " ~ " << r.name;
  }
}

TEST(WildcardTest, TellsPatternsFromNames) {
  EXPECT_TRUE(HasWildcards(NT("a*")));
  EXPECT_TRUE(HasWildcards(NT("?")));
  EXPECT_FALSE(HasWildcards(NT("plain.txt")));
  EXPECT_FALSE(HasWildcards(NT("")));
}

}  // namespace
}  // namespace qvex
