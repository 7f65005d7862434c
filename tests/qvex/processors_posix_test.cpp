// The processor count follows the affinity a process was started with, not the machine's size.
#include <gtest/gtest.h>
#include <sched.h>

#include "qvex/processors.h"

namespace qvex {
namespace {

TEST(ProcessorCountTest, CountsTheProcessorsTheThreadMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(ProcessorCount(), static_cast<uint32_t>(CPU_COUNT(&all)));

  // As under `taskset -c N`: one processor of the machine's.
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const uint32_t pinned = ProcessorCount();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace qvex
