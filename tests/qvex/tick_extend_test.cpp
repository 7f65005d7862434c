// The 64-bit tick count made from wrapping 32-bit readings.
#include <gtest/gtest.h>

#include <initializer_list>

#include "qvex/tick_extend.h"

namespace qvex {
namespace {

TEST(TickExtendTest, EachWrapAddsTwoToThe32) {
  struct Row {
    std::initializer_list<uint32_t> readings;
    std::initializer_list<uint64_t> expected;
  };
  const Row rows[] = {
      {{0xfffffff0u, 0x10u}, {0xfffffff0u, 0x100000010u}},
      {{1234u}, {1234u}},  // the first call returns the current reading
      {{5u, 5u, 6u}, {5u, 5u, 6u}},
      {{0xffffffffu, 0u, 0xffffffffu, 0u}, {0xffffffffu, 0x100000000u, 0x1ffffffffu, 0x200000000u}},
  };
  for (const Row& row : rows) {
    TickExtender ticks;
    auto want = row.expected.begin();
    for (uint32_t reading : row.readings) EXPECT_EQ(ticks.Extend(reading), *want++) << reading;
  }
}

}  // namespace
}  // namespace qvex
