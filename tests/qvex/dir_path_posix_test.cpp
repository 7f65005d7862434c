// Directories opened by paths longer than the system takes in one call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>

#include "qvex/dir_path_posix.h"

namespace qvex {
namespace {

namespace fs = std::filesystem;

class DirPathTest : public ::testing::Test {
 protected:
  // root/NNN…/NNN…/… : 24 levels of 255-byte names, about 6,000 bytes below the root.
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("sumrix-dirpath-" + std::to_string(std::random_device{}()));
    ASSERT_TRUE(fs::create_directory(root_));
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < 24; ++level) {
      const std::string name(255, static_cast<char>('a' + level % 26));
      ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
      const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      ASSERT_GE(below, 0);
      fd = below;
      relative_ += (level ? "/" : "") + name;
    }
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    deepest_ = st.st_ino;
    ASSERT_EQ(close(openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
    close(fd);
  }
  void TearDown() override { fs::remove_all(root_); }  // by descriptors, at any depth

  // The inode of the directory OpenDirAt reaches, or -errno.
  long long Reached(int base, const std::string& path) {
    const int fd = OpenDirAt(base, path.data(), path.size(), kDirLookup);
    if (fd < 0) return -errno;
    struct stat st;
    fstat(fd, &st);
    close(fd);
    return static_cast<long long>(st.st_ino);
  }

  fs::path root_;
  std::string relative_;
  ino_t deepest_ = 0;
};

TEST_F(DirPathTest, ReachesDirectoriesBeyondPathMax) {
  const std::string absolute = root_.native() + "/" + relative_;
  ASSERT_GT(absolute.size(), size_t{PATH_MAX});
  EXPECT_EQ(Reached(AT_FDCWD, absolute), static_cast<long long>(deepest_));
  EXPECT_EQ(Reached(AT_FDCWD, absolute + "//"), static_cast<long long>(deepest_));
  // Doubled slashes wherever a run may be cut: a run that began with one would be absolute.
  std::string doubled;
  for (char c : absolute) doubled += c == '/' ? std::string("//") : std::string(1, c);
  EXPECT_EQ(Reached(AT_FDCWD, doubled), static_cast<long long>(deepest_));

  const int base = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(base, 0);
  EXPECT_EQ(Reached(base, relative_), static_cast<long long>(deepest_));
  // Only the first `length` bytes count.
  const std::string longer = relative_ + "/missing";
  const int fd = OpenDirAt(base, longer.c_str(), relative_.size(), O_RDONLY);
  ASSERT_GE(fd, 0) << errno;
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_ino, deepest_);
  close(fd);
  close(base);
}

TEST_F(DirPathTest, FailsWithTheErrorOfTheComponentThatFails) {
  const std::string absolute = root_.native() + "/" + relative_;
  EXPECT_EQ(Reached(AT_FDCWD, absolute + "/file"), -ENOTDIR);
  EXPECT_EQ(Reached(AT_FDCWD, absolute + "/missing"), -ENOENT);
  const std::string missingEarly = root_.native() + "/missing/" + relative_;
  EXPECT_EQ(Reached(AT_FDCWD, missingEarly), -ENOENT);
  EXPECT_EQ(Reached(AT_FDCWD, "/" + std::string(PATH_MAX, 'n')), -ENAMETOOLONG);
}

}  // namespace
}  // namespace qvex
