// Operands made absolute: the lexical rules, and the system side that uses them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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
  char dirTemplate[] = "/tmp/sumrix_kind_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string sub = dir + "/sub", toDir = dir + "/to_dir", toFile = dir + "/to_file",
                    file = dir + "/file", dangling = dir + "/dangling";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(symlink(sub.c_str(), toDir.c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), toFile.c_str()), 0);
  ASSERT_EQ(symlink((dir + "/none").c_str(), dangling.c_str()), 0);

  EXPECT_EQ(QueryPathKind("/"), PathKind::kDirectory);
  // A link is what it leads to: a directory is walked, a file hashed, and a link to nothing is
  // not found.
  EXPECT_EQ(QueryPathKind(toDir.c_str()), PathKind::kDirectory);
  EXPECT_EQ(QueryPathKind(toFile.c_str()), PathKind::kOther);
  EXPECT_EQ(QueryPathKind(dangling.c_str()), PathKind::kMissing);
  EXPECT_EQ(LastSysError(), 2);
  EXPECT_EQ(QueryPathKind("/no/such/path"), PathKind::kMissing);
  EXPECT_EQ(LastSysError(), 2);

  for (const std::string& p : {toDir, toFile, dangling, file}) unlink(p.c_str());
  rmdir(sub.c_str());
  rmdir(dir.c_str());
}

// POSIX paths have no long form: the text stays as it is, and messages show it from its start.
TEST(FullPathTest, LongPathFormLeavesThePathWhole) {
  char path[16] = "/a/b c";
  EXPECT_EQ(PrefixLongPath(path), 0);
  EXPECT_STREQ(path, "/a/b c");
}

}  // namespace
}  // namespace qvex
