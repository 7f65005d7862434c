// The descriptor owners: a descriptor closes once, when its owner lets go of it, and never
// changes the error number a caller is about to report.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "qvex/file.h"
#include "qvex/unique_fd_posix.h"
#include "qvex/unique_file.h"

namespace qvex {
namespace {

bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

// A number no process has open: its close fails (EBADF), which must not show in errno.
constexpr int kNeverOpen = 1 << 20;

TEST(UniqueFdTest, ClosesOnceWhenItsOwnerGoes) {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    UniqueFd first(fd);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), fd);
    EXPECT_TRUE(IsOpen(fd));
  }
  EXPECT_FALSE(IsOpen(fd));
}

TEST(UniqueFdTest, AFailingCloseKeepsTheCallersErrno) {
  {
    UniqueFd owner(kNeverOpen);
    errno = EIO;  // the error a caller is about to report
  }
  EXPECT_EQ(errno, EIO);
}

TEST(UniqueFdTest, ReleaseGivesUpAndResetTakesAnother) {
  const int a = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int b = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    UniqueFd owner(a);
    owner.reset(b);  // a closes, b is held
    EXPECT_FALSE(IsOpen(a));
    EXPECT_EQ(owner.release(), b);
  }
  EXPECT_TRUE(IsOpen(b));
  close(b);
}

TEST(UniqueFileTest, ClosesWhenItsOwnerGoesAndKeepsTheErrorNumber) {
  bool cached = false;
  const FileHandle file = OpenForRead(FileRef{kInvalidFile, "/dev/null", 0}, true, &cached);
  ASSERT_NE(file, kInvalidFile);
  { UniqueFile owner(file); }
  EXPECT_FALSE(IsOpen(file));
  {
    UniqueFile owner(kNeverOpen);
    errno = ENOENT;
  }
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace qvex
