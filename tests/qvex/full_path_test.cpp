// Operands made absolute: the lexical rules, and the system side that uses them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "qvex/full_path.h"
#include "qvex/full_path_fold.h"
#include "qvex/sys_error.h"

namespace qvex {
namespace {

TEST(FullPathTest, FoldsLexically) {
  struct Row {
    const char* cwd;
    const char* path;
    const char* full;
  };
  const Row rows[] = {
      {"/home/u", "f.txt", "/home/u/f.txt"},
      {"/home/u", "./a/../b", "/home/u/b"},
      {"/home/u", "../../../..", "/"},
      {"/home/u", "a//b///c", "/home/u/a/b/c"},
      {"/home/u", "dir/", "/home/u/dir/"},
      {"/home/u", "dir/.", "/home/u/dir"},
      {"/home/u", "/abs/./x/", "/abs/x/"},
      {"/", "x", "/x"},
      {"/home/u", "/", "/"},
      {"/home/u", ".", "/home/u"},
      {"/home/u", "*.txt", "/home/u/*.txt"},
  };
  for (const Row& r : rows) EXPECT_EQ(FoldPosixPath(r.cwd, r.path), r.full) << r.path;
}

TEST(FullPathTest, GivesTheFilePartOrNone) {
  char buf[64];
  int32_t filePart = 0;
  ASSERT_EQ(FullPathName("/a/bc", buf, sizeof buf, &filePart), 5u);
  EXPECT_STREQ(buf, "/a/bc");
  EXPECT_EQ(filePart, 3);
  ASSERT_EQ(FullPathName("/a/b/", buf, sizeof buf, &filePart), 5u);
  EXPECT_EQ(filePart, -1);

  EXPECT_EQ(FullPathName("", buf, sizeof buf, &filePart), 0u);
  EXPECT_EQ(LastSysError(), 2);
  // A path that would not fit is refused, never cut.
  EXPECT_EQ(FullPathName("/0123456789", buf, 11, &filePart), 0u);
  EXPECT_EQ(FullPathName("/0123456789", buf, 12, &filePart), 11u);

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char rel[4096];
  ASSERT_GT(FullPathName("x", rel, sizeof rel, &filePart), 0u);
  EXPECT_EQ(std::string(rel), std::string(cwd) + (cwd[1] ? "/x" : "x"));
}

TEST(FullPathTest, KindFollowsLinks) {
  EXPECT_EQ(QueryPathKind("/"), PathKind::kDirectory);
  EXPECT_EQ(QueryPathKind("/proc/self/exe"), PathKind::kOther);
  EXPECT_EQ(QueryPathKind("/no/such/path"), PathKind::kMissing);
  EXPECT_EQ(LastSysError(), 2);
}

// POSIX paths have no long form: the text stays as it is, and messages show it from its start.
TEST(FullPathTest, LongPathFormLeavesThePathWhole) {
  char path[16] = "/a/b c";
  EXPECT_EQ(PrefixLongPath(path), 0);
  EXPECT_STREQ(path, "/a/b c");
}

}  // namespace
}  // namespace qvex
