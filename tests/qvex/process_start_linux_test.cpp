// The Linux start-up: the one-time initialisation flag and the executable's path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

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

}  // namespace
}  // namespace qvex
