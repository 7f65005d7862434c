// VBuf: reservation, growth up to the maximum, and release.
#include <gtest/gtest.h>

#include <cstring>

#include "qvex/vbuf.h"

namespace qvex {
namespace {

TEST(VBufTest, GrowsWithinTheMaximumWithoutMoving) {
  VBuf buf;
  ASSERT_TRUE(buf.Reserve(4096, 1 << 20));
  uint8_t* base = buf.base;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 4096, 0u);
  EXPECT_EQ(buf.committed, 4096u);
  std::memset(base, 1, 4096);
  ASSERT_TRUE(buf.Grow(100));  // an uneven step commits the page it touches
  ASSERT_TRUE(buf.Grow((1 << 20) - 4196));
  EXPECT_EQ(buf.base, base);
  EXPECT_EQ(buf.committed, 1u << 20);
  std::memset(base, 2, 1 << 20);  // every committed byte is writable
  EXPECT_FALSE(buf.Grow(1));      // past the maximum: refused, nothing changes
  EXPECT_EQ(buf.committed, 1u << 20);
  EXPECT_TRUE(buf.Grow(0));
  buf.Free();
  EXPECT_EQ(buf.base, nullptr);
  EXPECT_EQ(buf.committed + buf.used + buf.maximum, 0u);
}

TEST(VBufTest, ZeroMaximumMeansTheInitialSize) {
  VBuf buf(8 << 20, 0);
  ASSERT_NE(buf.base, nullptr);
  EXPECT_EQ(buf.maximum, 8u << 20);
  EXPECT_EQ(buf.committed, 8u << 20);
  buf.base[(8 << 20) - 1] = 1;
  EXPECT_FALSE(buf.Grow(1));
}

TEST(VBufTest, ReserveReplacesAnEarlierRegion) {
  VBuf buf(4096, 0);
  ASSERT_TRUE(buf.Reserve(0, 65536));
  EXPECT_EQ(buf.committed, 0u);
  EXPECT_EQ(buf.maximum, 65536u);
}

}  // namespace
}  // namespace qvex
