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
    const FileHandle file = OpenForRead(FileRef{kInvalidFile, path, 0}, false);
    if (file == kInvalidFile) continue;  // not on every kernel
    SCOPED_TRACE(path);
    EXPECT_TRUE(PrepareReadToEnd(file));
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
  for (const bool useCache : {false, true}) {
    const FileHandle file = OpenForRead(FileRef{kInvalidFile, tmpl, 0}, useCache);
    ASSERT_NE(file, kInvalidFile);
    const int before = fcntl(file, F_GETFL);
    EXPECT_FALSE(PrepareReadToEnd(file));
    EXPECT_EQ(fcntl(file, F_GETFL), before);
    CloseFile(file);
  }
  unlink(tmpl);
}

}  // namespace
}  // namespace qvex
