// The Linux start-up: the one-time initialisation flag, the executable's path and the standard
// streams' descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "qvex/async_reader.h"
#include "qvex/process_start.h"

namespace qvex {
namespace {

TEST(ProcessStartTest, ExePathNamesThisProgram) {
  const std::string path = TGetExePathW();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  struct stat byPath {
  }, bySelf{};
  ASSERT_EQ(stat(path.c_str(), &byPath), 0);
  ASSERT_EQ(stat("/proc/self/exe", &bySelf), 0);
  EXPECT_EQ(byPath.st_ino, bySelf.st_ino);
  EXPECT_EQ(TGetExePathW(), TGetExePathW());  // kept, not recomputed
}

// The flag must be clear before the first TInitProcess, so the check runs in a process of its
// own: the threadsafe death-test style starts the test program anew, where nothing has run yet.
TEST(ProcessStartTest, FlagIsClearUntilInitialisedAndStaysSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool before = TIsProcessInitialized();
        TInitProcess();
        const bool after = TIsProcessInitialized();
        TInitProcess();
        std::_Exit(!before && after && TIsProcessInitialized() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Started with its standard streams closed, the process must not give their numbers to what it
// opens next (the read ring, a file to hash), and a write to its standard output must fail rather
// than land in one of those. Checked in a process of its own, whose streams it may close.
TEST(ProcessStartTest, ClosedStandardStreamsAreNeverReused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string exe = TGetExePathW();
  EXPECT_EXIT(
      {
        for (int fd = 0; fd <= 2; ++fd) close(fd);
        ReserveStdStreams();
        ReserveStdStreams();  // a second call finds the streams taken and leaves them
        const std::unique_ptr<AsyncReader> ring = CreateAsyncReader(2);
        const int file = open(exe.c_str(), O_RDONLY);
        int fault = ring == nullptr || file <= 2 ? 1 : 0;
        for (int fd = 0; fd <= 2; ++fd) {
          char target[64] = {};
          const std::string link = "/proc/self/fd/" + std::to_string(fd);
          if (readlink(link.c_str(), target, sizeof target - 1) < 0 ||
              std::string(target) != "/dev/null") {
            fault |= 2;
          }
        }
        if (write(STDOUT_FILENO, "x", 1) != -1 || errno != EBADF) fault |= 4;
        std::_Exit(fault);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qvex
