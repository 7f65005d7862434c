// Which files are read to their end: those of file systems whose sizes are not lengths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
    ASSERT_TRUE(GetFileSize64(file, &size, &toEnd));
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
      const int before = fcntl(file, F_GETFL);
      EXPECT_EQ(before & O_NONBLOCK, 0);
      EXPECT_EQ((before & O_DIRECT) != 0, !useCache);
      uint64_t size = 0;
      bool toEnd = true;
      ASSERT_TRUE(GetFileSize64(file, &size, &toEnd));
      EXPECT_EQ(size, 3u);
      EXPECT_FALSE(toEnd);
      EXPECT_EQ(fcntl(file, F_GETFL), before);
      CloseFile(file);
      const FileHandle proc = OpenForRead(FileRef{kInvalidFile, "/proc/version", 0}, true, &cached);
      ASSERT_TRUE(GetFileSize64(proc, &size, &toEnd));
      EXPECT_TRUE(toEnd);
      CloseFile(proc);
    }
  }
  unlink(tmpl);
}

}  // namespace
}  // namespace qvex
