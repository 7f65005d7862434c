// The forms of a Windows full path: the long-path prefix (rewritten text, display offset and what
// messages then show) and the length of the root.
#include "qvex/long_path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qvex {
namespace {

struct Row {
  const char* full;      // what GetFullPathNameW gave
  const char* prefixed;  // the buffer afterwards
  int32_t offset;
  const char* shown;  // the buffer from the offset on
};

const Row kRows[] = {
    {R"(C:\data)", R"(\\?\C:\data)", 4, R"(C:\data)"},
    {R"(C:\)", R"(\\?\C:\)", 4, R"(C:\)"},
    {R"(C:\data\*)", R"(\\?\C:\data\*)", 4, R"(C:\data\*)"},
    {R"(\\server\share\dir)", R"(\\?\UNC\server\share\dir)", 7, R"(\server\share\dir)"},
    {R"(\\server\share)", R"(\\?\UNC\server\share)", 7, R"(\server\share)"},
    {R"(\\?\C:\data)", R"(\\?\C:\data)", 0, R"(\\?\C:\data)"},
    {R"(\\?\UNC\server\share)", R"(\\?\UNC\server\share)", 0, R"(\\?\UNC\server\share)"},
    // A device path keeps its own namespace; "\\?\UNC\." would name a server called ".".
    {R"(\\.\PhysicalDrive0)", R"(\\.\PhysicalDrive0)", 0, R"(\\.\PhysicalDrive0)"},
    // Only the exact "\\?\" counts as the prefix.
    {R"(\\?x\y)", R"(\\?\UNC\?x\y)", 7, R"(\?x\y)"},
};

// The rewrite must stay within the 6 characters of room the callers promise, and must leave a
// terminated text: guard characters after that room catch a run past it.
template <class C>
void CheckRows() {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.full);
    const size_t n = std::strlen(row.full);
    std::basic_string<C> buffer(n + 1 + 6 + 4, C('#'));
    for (size_t i = 0; i <= n; ++i) buffer[i] = C(static_cast<unsigned char>(row.full[i]));

    const int32_t offset = AddLongPathPrefix(buffer.data());

    EXPECT_EQ(offset, row.offset);
    const std::basic_string<C> text(buffer.c_str());
    EXPECT_EQ(text, std::basic_string<C>(row.prefixed, row.prefixed + std::strlen(row.prefixed)));
    EXPECT_EQ(text.substr(offset),
              std::basic_string<C>(row.shown, row.shown + std::strlen(row.shown)));
    EXPECT_EQ(buffer.substr(n + 1 + 6), std::basic_string<C>(4, C('#')));
  }
}

TEST(AddLongPathPrefix, RewritesNarrowAndWideTextAlike) {
  CheckRows<char>();
  CheckRows<wchar_t>();
  CheckRows<char16_t>();
}

// A path near the system's limit moves as a whole: no scratch buffer of a classic path size.
TEST(AddLongPathPrefix, MovesLongPathsWhole) {
  const std::u16string original = u"C:\\" + std::u16string(32000, u'a') + u"z";
  std::u16string buffer = original;
  buffer.resize(original.size() + 1 + 6);  // the terminator and the room the callers keep

  EXPECT_EQ(AddLongPathPrefix(buffer.data()), 4);
  EXPECT_EQ(std::u16string(buffer.c_str()), u"\\\\?\\" + original);
}

// The root is what the walk keeps of a path when it climbs to the top: "\\?\C:" without its
// backslash would name the volume device, not its root directory.
template <class C>
void CheckRootLengths() {
  struct RootRow {
    const char* path;
    size_t root;
  };
  const RootRow rows[] = {
      {R"(C:\)", 3},
      {R"(C:\dir\sub)", 3},
      {R"(\\?\C:\)", 7},
      {R"(\\?\C:\dir\*)", 7},
      {R"(\\server\share\dir)", 15},
      {R"(\\server\share\)", 15},
      {R"(\\server\share)", 14},  // a share without its backslash is a root as it stands
      {R"(\\?\UNC\server\share\dir)", 21},
      {R"(\\?\UNC\server\share)", 20},
      // No root: relative paths, a bare drive, UNC paths that lack a server or a share name.
      {"", 0},
      {"dir\\file", 0},
      {"C:", 0},
      {"C:dir", 0},
      {R"(\\server)", 0},
      {R"(\\\share)", 0},
      {R"(\\server\\dir)", 0},
      {R"(\\?\UNC\)", 0},
      {R"(\\?\relative)", 0},
  };
  for (const RootRow& row : rows) {
    const std::basic_string<C> path(row.path, row.path + std::strlen(row.path));
    EXPECT_EQ(RootLength<C>(path), row.root) << row.path;
  }
}

TEST(RootLength, FindsTheRootOfDriveUncAndPrefixedPaths) {
  CheckRootLengths<char>();
  CheckRootLengths<wchar_t>();
  CheckRootLengths<char16_t>();
}

}  // namespace
}  // namespace qvex
