// Which files are read to their end (those of file systems whose sizes are not lengths), and
// what the non-blocking open lets through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "qvex/file.h"

namespace qvex {
namespace {

TEST(FileLinuxTest, ProcAndSysFilesAreReadToTheirEndWithoutWaiting) {
  for (const char* path : {"/proc/version", "/proc/self/status",
                           "/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state"}) {
    bool cached = false;
    const FileHandle file = OpenForRead(FileRef{kInvalidFile, path, 0}, false, &cached);
    if (file == kInvalidFile) continue;  // not on every kernel
    SCOPED_TRACE(path);
    EXPECT_TRUE(cached) << "these file systems refuse direct reads";
    uint64_t size = 0;
    bool toEnd = false;
    ASSERT_TRUE(GetFileSize64(file, true, &size, &toEnd));
    EXPECT_TRUE(toEnd);
    const int flags = fcntl(file, F_GETFL);
    EXPECT_NE(flags & O_NONBLOCK, 0);
    EXPECT_EQ(flags & O_DIRECT, 0);
    CloseFile(file);
  }
}

TEST(FileLinuxTest, FilesOfADiskFileSystemKeepTheirSizeAndMode) {
  char tmpl[] = "/var/tmp/sumrix-file-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  // Listed as a regular file or named by its path alone (a proc file in between, so that the
  // answer kept per file system changes on the way).
  for (const bool regular : {false, true}) {
    for (const bool useCache : {false, true}) {
      bool cached = !useCache;
      const FileHandle file =
          OpenForRead(FileRef{kInvalidFile, tmpl, 0, false, regular}, useCache, &cached);
      ASSERT_NE(file, kInvalidFile);
      EXPECT_EQ(cached, useCache);
      // Opened non-blocking, in the one call; reads of a regular file wait for their data all
      // the same.
      const int before = fcntl(file, F_GETFL);
      EXPECT_NE(before & O_NONBLOCK, 0);
      EXPECT_EQ((before & O_DIRECT) != 0, !useCache);
      uint64_t size = 0;
      bool toEnd = true;
      ASSERT_TRUE(GetFileSize64(file, regular, &size, &toEnd));
      EXPECT_EQ(size, 3u);
      EXPECT_FALSE(toEnd);
      EXPECT_EQ(fcntl(file, F_GETFL), before);
      CloseFile(file);
      const FileHandle proc = OpenForRead(FileRef{kInvalidFile, "/proc/version", 0}, true, &cached);
      ASSERT_TRUE(GetFileSize64(proc, false, &size, &toEnd));
      EXPECT_TRUE(toEnd);
      CloseFile(proc);
    }
  }
  unlink(tmpl);
}

// What stands in a listed file's place by the time it is opened: the open never waits (a FIFO
// without a writer), and anything but a regular file is refused unread, as no size can be had.
// Named on purpose, a character device or FIFO is refused all the same.
TEST(FileLinuxTest, WhatIsNoRegularFileIsOpenedWithoutWaitingAndRefused) {
  char dir[] = "/var/tmp/sumrix-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/f";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* path : {fifo.c_str(), "/dev/null", "/dev/tty"}) {
    for (const bool regular : {true, false}) {
      SCOPED_TRACE(path);
      bool cached = false;
      const FileHandle file =
          OpenForRead(FileRef{kInvalidFile, path, 0, false, regular}, true, &cached);
      if (file == kInvalidFile) continue;  // no terminal here
      uint64_t size = 0;
      bool toEnd = false;
      EXPECT_FALSE(GetFileSize64(file, regular, &size, &toEnd));
      EXPECT_EQ(errno, NoSizeError());
      CloseFile(file);
    }
  }
  unlink(fifo.c_str());
  rmdir(dir);
}

TEST(FileLinuxTest, ReadsAreMadeToWaitOnRequest) {
  const int fd = open("/dev/null", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(MakeReadsWait(fd));
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
  EXPECT_TRUE(IsWouldBlockError(EAGAIN));
  EXPECT_FALSE(IsWouldBlockError(EIO));
}

}  // namespace
}  // namespace qvex
