// DynBuf: the edges zeroed on allocation, assignment, and release.
#include "qvex/crash/dyn_buf.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qvex::crash {
namespace {

// The small sizes are the ones where the two zeroed edges meet or overlap: with 3 bytes the front
// covers 0 and 1 and the back 2 and 1, and with 1 byte both are the same byte.
TEST(DynBufTest, AllocZeroesTwoBytesAtEachEndAndUsesNothing) {
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 1000u}) {
    DynBuf b;
    ASSERT_TRUE(b.Alloc(n));
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.size, n);
    EXPECT_EQ(b.used, 0u);
    const uint32_t edge = n < 2 ? n : 2;
    for (uint32_t i = 0; i < edge; ++i) {
      EXPECT_EQ(b.data[i], 0) << n;
      EXPECT_EQ(b.data[n - 1 - i], 0) << n;
    }
  }
}

TEST(DynBufTest, AllocOfZeroAndFreeEmptyEverything) {
  DynBuf b;
  // Gives the buffer contents first, so that Alloc(0) has something to drop.
  ASSERT_TRUE(b.Assign("abcd", 4));
  EXPECT_TRUE(b.Alloc(0));
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.used, 0u);
  ASSERT_TRUE(b.Alloc(8));
  // Set by hand because Alloc leaves used at 0, and Free could not be seen to reset it.
  b.used = 3;
  b.Free();
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.size, 0u);
  EXPECT_EQ(b.used, 0u);
}

TEST(DynBufTest, AssignCopiesWhenGivenASource) {
  DynBuf b;
  ASSERT_TRUE(b.Assign("hello", 5));
  EXPECT_EQ(b.size, 5u);
  EXPECT_EQ(b.used, 5u);
  EXPECT_EQ(std::memcmp(b.data, "hello", 5), 0);
  // Without a source only the room is made.
  ASSERT_TRUE(b.Assign(nullptr, 7));
  EXPECT_EQ(b.size, 7u);
  // used counts bytes copied in, so it stays 0 although there is room for 7.
  EXPECT_EQ(b.used, 0u);
}

}  // namespace
}  // namespace qvex::crash
