// The crash gate: the first fault writes, a fault on another thread waits for the files, and
// from the prompt step on (or inside the crash path) a fault ends the process at once. Time is a
// fake: the sleep function counts the pauses and plays the first thread's progress.
#include <gtest/gtest.h>

#include <functional>

#include "qvex/crash/crash_gate.h"

namespace qvex::crash {
namespace {

int pauses = 0;
std::function<void()> duringPause;

void CountingSleep(uint32_t) {
  ++pauses;
  if (duringPause) duringPause();
}

class CrashGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pauses = 0;
    duringPause = nullptr;
  }
  std::atomic<int32_t> nesting{0};
  CrashGate gate{nesting, CountingSleep, 1000};
};

TEST_F(CrashGateTest, TheFirstFaultWritesAndAFaultInsideTheCrashPathEndsAtOnce) {
  EXPECT_TRUE(gate.Enter(7));
  EXPECT_EQ(nesting.load(), 1);
  gate.AddWorkThread(9);
  EXPECT_FALSE(gate.Enter(7));  // the faulting thread itself
  EXPECT_FALSE(gate.Enter(9));  // the thread it handed its work to
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(nesting.load(), 1);
}

TEST_F(CrashGateTest, AnotherThreadWaitsUntilTheFilesAreClosed) {
  ASSERT_TRUE(gate.Enter(7));
  // The first thread closes its files during the other thread's fourth pause.
  duringPause = [this] {
    if (pauses == 4) gate.CloseFiles();
  };
  EXPECT_FALSE(gate.Enter(8));
  EXPECT_EQ(pauses, 4);
}

TEST_F(CrashGateTest, FromThePromptStepOnEveryFaultEndsAtOnce) {
  ASSERT_TRUE(gate.Enter(7));
  gate.CloseFiles();
  EXPECT_FALSE(gate.Enter(8));
  EXPECT_FALSE(gate.Enter(7));
  EXPECT_EQ(pauses, 0);
}

TEST_F(CrashGateTest, AStuckFirstThreadIsWaitedForABoundedTime) {
  ASSERT_TRUE(gate.Enter(7));
  EXPECT_FALSE(gate.Enter(8));
  EXPECT_EQ(pauses, 1000 / 5);
}

}  // namespace
}  // namespace qvex::crash
