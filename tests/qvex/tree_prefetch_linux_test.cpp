// The reading ahead of a walk: which entries it looks up and lists, that it stays within its lead
// of the walk, that it opens nothing a walk must not open, and that it stops when told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "qvex/tree_prefetch.h"
#include "qvex/unique_fd_posix.h"

namespace qvex {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class TreePrefetchTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = "tree-prefetch-";
    name += std::to_string(getpid());
    name += testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::path(testing::TempDir()) / name;
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void File(const fs::path& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
  }

  UniqueFd OpenRoot() const { return UniqueFd(open(root_.c_str(), O_RDONLY | O_DIRECTORY)); }

  // Waits up to ten seconds for `done`.
  template <class Done>
  static bool Eventually(Done done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(milliseconds(10));
    return done();
  }

  fs::path root_;
};

TEST_F(TreePrefetchTest, LooksUpTheFilesOfEveryDirectoryBelowButFollowsNoLink) {
  File("a");
  File("b");
  File("sub/c");
  File("sub/deeper/d");
  File("other/e");
  fs::create_directory_symlink(root_, root_ / "sub" / "back");  // would never end if followed
  fs::create_directory_symlink(root_ / "other", root_ / "again");
  ASSERT_EQ(mkfifo((root_ / "sub" / "fifo").c_str(), 0600), 0);  // opened, it would wait

  const struct {
    bool recursive;
    uint64_t files;  // the files and links looked up
    uint64_t dirs;   // the directories listed
  } cases[] = {{true, 7, 4}, {false, 3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recursive);
    const UniqueFd dir = OpenRoot();
    auto prefetch = TreePrefetch::Start(dir.get(), c.recursive, 1000);
    ASSERT_NE(prefetch, nullptr);
    ASSERT_TRUE(Eventually([&] { return prefetch->Done(); }));
    // Files: a, b, c, d, e and the two links as themselves; never the FIFO.
    EXPECT_EQ(prefetch->FilesLooked(), c.files);
    EXPECT_EQ(prefetch->DirsListed(), c.dirs);
  }
}

TEST_F(TreePrefetchTest, StaysWithinItsLeadOfTheWalkAndStopsWhenDestroyed) {
  for (int i = 0; i < 40; ++i) File(fs::path(std::to_string(i % 4)) / std::to_string(i));
  const UniqueFd dir = OpenRoot();
  auto prefetch = TreePrefetch::Start(dir.get(), true, 5);
  ASSERT_NE(prefetch, nullptr);
  ASSERT_TRUE(Eventually([&] { return prefetch->FilesLooked() == 5; }));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(prefetch->FilesLooked(), 5u) << "ran on while the walk stood still";
  prefetch->Walked(20);
  ASSERT_TRUE(Eventually([&] { return prefetch->FilesLooked() == 25; }));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(prefetch->FilesLooked(), 25u);
  EXPECT_FALSE(prefetch->Done());
  // Destroyed while it waits for the walk: it ends at once.
  const auto began = std::chrono::steady_clock::now();
  prefetch.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, milliseconds(1000));
}

TEST_F(TreePrefetchTest, TheDirectoryItWasGivenMayCloseAtOnce) {
  File("sub/a");
  auto prefetch = [&] {
    const UniqueFd dir = OpenRoot();
    return TreePrefetch::Start(dir.get(), true, 1000);
  }();
  ASSERT_NE(prefetch, nullptr);
  ASSERT_TRUE(Eventually([&] { return prefetch->Done(); }));
  EXPECT_EQ(prefetch->FilesLooked(), 1u);
}

TEST_F(TreePrefetchTest, NothingIsReadAheadUnderALowDescriptorLimit) {
  File("a");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_cur < 1024) GTEST_SKIP() << "the limit is low already";
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const UniqueFd dir = OpenRoot();
  EXPECT_EQ(TreePrefetch::Start(dir.get(), true, 1000), nullptr);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_NE(TreePrefetch::Start(dir.get(), true, 1000), nullptr);
}

TEST_F(TreePrefetchTest, ACachedNameNeedsNoWait) {
  File("cached");
  const UniqueFd dir = OpenRoot();
  struct stat st;
  ASSERT_EQ(fstatat(dir.get(), "cached", &st, 0), 0);
  ASSERT_NE(fstatat(dir.get(), "missing", &st, 0), 0);  // the caches know it is not there
  EXPECT_FALSE(TreePrefetch::WouldWait(dir.get(), "cached"));
  EXPECT_FALSE(TreePrefetch::WouldWait(dir.get(), "missing"));
  EXPECT_FALSE(TreePrefetch::WouldWait(kInvalidFile, "cached"));
}

}  // namespace
}  // namespace qvex
