// The POSIX counterpart of delay loading: a library bound at its first use.
#include "qvex/lazy_library_posix.h"

#include <gtest/gtest.h>

namespace qvex {
namespace {

TEST(LazyLibraryTest, LoadsAtTheFirstSymbolAndResolvesIt) {
  static LazyLibrary libm("libm.so.6");
  EXPECT_FALSE(libm.IsLoaded());
  auto* cosine = reinterpret_cast<double (*)(double)>(libm.Symbol("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_TRUE(libm.IsLoaded());
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(libm.Symbol("no_such_function_in_libm"), nullptr);
  EXPECT_TRUE(libm.IsLoaded());
}

TEST(LazyLibraryTest, MissingLibraryGivesNullAndStaysUnloaded) {
  static LazyLibrary missing("libsumrix-does-not-exist.so.1");
  EXPECT_EQ(missing.Symbol("f"), nullptr);
  EXPECT_FALSE(missing.IsLoaded());
  EXPECT_EQ(missing.Symbol("f"), nullptr);  // tried again, fails again
}

}  // namespace
}  // namespace qvex
