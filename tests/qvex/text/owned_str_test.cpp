#include "qvex/text/owned_str.h"

#include <gtest/gtest.h>

#include <string>

namespace qvex {
namespace {

TEST(OwnedText, NewObjectIsEmptyNotNull) {
  OwnedStr s;
  ASSERT_NE(TextOrEmpty(s), nullptr);
  EXPECT_STREQ(TextOrEmpty(s), "");
  EXPECT_EQ(Length(s), 0);
  OwnedWStr w;
  EXPECT_EQ(TextOrEmpty(w)[0], L'\0');
  EXPECT_EQ(Length(w), 0);
}

TEST(OwnedText, AssignCopiesAndRecountsAfterEachChange) {
  char source[] = "hello";
  OwnedStr s;
  Assign(s, source);
  source[0] = 'j';  // the copy is independent of the source
  EXPECT_STREQ(TextOrEmpty(s), "hello");
  EXPECT_EQ(Length(s), 5);
  Assign(s, "hi");
  EXPECT_EQ(Length(s), 2);
  Assign(s, nullptr);
  EXPECT_STREQ(TextOrEmpty(s), "");
  EXPECT_EQ(Length(s), 0);
}

TEST(OwnedText, AssigningTheHeldTextKeepsThatCopy) {
  OwnedStr s;
  Assign(s, "folder");
  const char* held = TextOrEmpty(s);
  Assign(s, held);
  EXPECT_EQ(TextOrEmpty(s), held) << "the held text was copied or released";
  EXPECT_STREQ(TextOrEmpty(s), "folder");
  EXPECT_EQ(Length(s), 6);
}

// A text inside the held one is copied before the old text is released. Released first, it
// would be read after its release: the sanitizer build reports that, and elsewhere the
// allocator's own bookkeeping overwrites the first bytes of a released block, which hold "der".
TEST(OwnedText, AssigningPartOfTheHeldTextCopiesItFirst) {
  OwnedStr s;
  Assign(s, "folder");
  Assign(s, TextOrEmpty(s) + 3);
  EXPECT_STREQ(TextOrEmpty(s), "der");
  EXPECT_EQ(Length(s), 3);
}

TEST(OwnedText, WideCopyDropsATrailingHighSurrogate) {
  OwnedText<char16_t> w;
  const char16_t cut[] = {u'a', 0xD83D, 0};
  Assign(w, cut);
  EXPECT_EQ(std::u16string(TextOrEmpty(w)), u"a");
  EXPECT_EQ(Length(w), 1);
  Assign(w, u"a\U0001F600");  // a whole pair stays
  EXPECT_EQ(Length(w), 3);

  OwnedWStr native;
  const wchar_t nativeCut[] = {L'b', static_cast<wchar_t>(0xDBFF), 0};
  Assign(native, nativeCut);
  EXPECT_EQ(std::wstring(TextOrEmpty(native)), L"b");

  OwnedStr bytes;  // narrow text is bytes: nothing is dropped
  Assign(bytes, "d\xED");
  EXPECT_EQ(Length(bytes), 2);
}

}  // namespace
}  // namespace qvex
