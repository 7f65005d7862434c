// A thread's alternate signal stack: a stack overflow on the thread still runs the handler.
#include "qvex/signal_stack_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <thread>

namespace qvex {
namespace {

void ExitFromHandler(int) {
  _exit(42);
}

__attribute__((noinline)) int Recurse(int depth, int limit) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return (depth < limit ? Recurse(depth + 1, limit) : 0) + frame[0];
}

// In a child process: a handler on the alternate stack, and a thread that overflows its stack
// with or without a stack of its own. Returns the child's wait status.
int OverflowOnThread(bool withSignalStack) {
  const pid_t child = fork();
  if (child == 0) {
    struct sigaction sa {};
    sa.sa_handler = ExitFromHandler;
    sa.sa_flags = SA_ONSTACK;
    sigaction(SIGSEGV, &sa, nullptr);
    std::thread([withSignalStack] {
      if (withSignalStack) {
        const ScopedSignalStack stack;
        Recurse(0, INT_MAX);
      } else {
        Recurse(0, INT_MAX);
      }
    }).join();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(SignalStackTest, AnOverflowOnAThreadWithItsOwnStackReachesTheHandler) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime takes stack overflows for itself";
#endif
  const int with = OverflowOnThread(true);
  ASSERT_TRUE(WIFEXITED(with)) << with;
  EXPECT_EQ(WEXITSTATUS(with), 42);
  // Without one, the handler has no stack to run on and the kernel ends the process.
  const int without = OverflowOnThread(false);
  ASSERT_TRUE(WIFSIGNALED(without)) << without;
  EXPECT_EQ(WTERMSIG(without), SIGSEGV);
}

}  // namespace
}  // namespace qvex
