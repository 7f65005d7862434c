// The POSIX start-up: the library bound at first use and the executable's path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "qvex/lazy_library.h"
#include "qvex/process_start.h"

namespace qvex {
namespace {

TEST(LazyLibraryTest, LoadsAtTheFirstSymbolAndResolvesIt) {
  static LazyLibrary libm("libm.so.6");
  // Constructing the object loads nothing; the Symbol call below does, so this check must come
  // before it.
  EXPECT_FALSE(libm.IsLoaded());
  auto* cosine = reinterpret_cast<double (*)(double)>(libm.Symbol("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_TRUE(libm.IsLoaded());
  // The cosine of 0 is exactly 1, so an exact comparison of doubles holds here.
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(libm.Symbol("no_such_function_in_libm"), nullptr);
  EXPECT_TRUE(libm.IsLoaded());
}

TEST(LazyLibraryTest, MissingLibraryGivesNullAndStaysUnloaded) {
  static LazyLibrary missing("libsumrix-does-not-exist.so.1");
  EXPECT_EQ(missing.Symbol("f"), nullptr);
  // Symbol gives null for a missing library as for a missing function; IsLoaded tells the two
  // apart.
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_EQ(missing.Symbol("f"), nullptr);  // tried again, fails again
}

TEST(ProcessStartTest, ExePathNamesThisProgram) {
  const std::string path = TGetExePathW();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  struct stat byPath {
  }, bySelf{};
  ASSERT_EQ(stat(path.c_str(), &byPath), 0);
  // stat follows the link, so this describes the executable itself, and equal inode numbers match
  // it to the path however that is spelled.
  ASSERT_EQ(stat("/proc/self/exe", &bySelf), 0);
  EXPECT_EQ(byPath.st_ino, bySelf.st_ino);
  EXPECT_EQ(TGetExePathW(), TGetExePathW());  // kept, not recomputed
}

TEST(ProcessStartTest, InitialisationIsRecordedOnce) {
  TInitProcess();
  EXPECT_TRUE(TIsProcessInitialized());
  // A repeated call must leave the flag set.
  TInitProcess();
  EXPECT_TRUE(TIsProcessInitialized());
  EXPECT_FALSE(TIsWine());
}

}  // namespace
}  // namespace qvex
