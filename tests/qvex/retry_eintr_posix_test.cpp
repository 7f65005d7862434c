// The write-all loops: every byte gets out, in order and at its offset, through short writes and
// interrupting signals; a write that takes nothing or fails ends the loop with false and tells
// how far it got.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "letter_bytes.h"
#include "qvex/retry_eintr_posix.h"

namespace qvex {
namespace {

using test::Bytes;

void OnSignal(int) {}

TEST(WriteFullyTest, ASignalDuringAWriteToAFullPipeLosesNothing) {
  // Without SA_RESTART the signal cuts the blocked write short (or makes it fail with EINTR when
  // nothing was written yet); the loop must carry on from where it stopped.
  struct sigaction sa {
  }, old{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string sent = Bytes(1 << 20);  // far more than the pipe holds
  const pthread_t writer = pthread_self();
  std::string got;
  std::thread reader([&] {
    // The writer is blocked on the full pipe by then, most likely; either way nothing may be lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(writer, SIGUSR1);
    char buf[65536];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(WriteFully(p[1], sent.data(), sent.size()));
  close(p[1]);
  reader.join();
  close(p[0]);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(got, sent);
}

TEST(PwriteFullyTest, WritesAtTheOffsetOfAFile) {
  char path[] = "/var/tmp/sumrix-pwrite-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  ASSERT_EQ(write(fd, "0123456789", 10), 10);
  size_t written = 0;
  EXPECT_TRUE(PwriteFully(fd, "abc", 3, 4, &written));
  EXPECT_EQ(written, 3u);
  char back[11] = {};
  ASSERT_EQ(pread(fd, back, 10, 0), 10);
  close(fd);
  EXPECT_STREQ(back, "0123abc789");
}

// One write as the scripted call answers it: a count, or -1 with an error.
struct Answer {
  ssize_t result;
  int error;
};

TEST(PwriteFullyTest, ShortWritesAndSignalsAreContinuedAndOtherEndsReported) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // one per call; the last repeats
    bool ok;
    size_t written;
    int error;  // errno after a failure
  };
  const Case cases[] = {
      {"whole at once", {{10, 0}}, true, 10, 0},
      {"short writes", {{3, 0}, {4, 0}, {3, 0}}, true, 10, 0},
      {"interrupted", {{-1, EINTR}, {6, 0}, {-1, EINTR}, {4, 0}}, true, 10, 0},
      {"takes nothing", {{4, 0}, {0, 0}}, false, 4, 0},
      {"fails", {{2, 0}, {-1, EFAULT}}, false, 2, EFAULT},
  };
  const std::string data = Bytes(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file(20, '.');
    size_t call = 0;
    auto scripted = [&](int, const void* p, size_t n, off_t at) -> ssize_t {
      if (call == 100) {  // a loop that never gives up: ended here, and seen by its errno
        errno = ENOSPC;
        return -1;
      }
      const Answer a = c.answers[std::min(call++, c.answers.size() - 1)];
      if (a.result < 0) {
        errno = a.error;
        return -1;
      }
      const size_t put = std::min(static_cast<size_t>(a.result), n);
      file.replace(static_cast<size_t>(at), put, static_cast<const char*>(p), put);
      return static_cast<ssize_t>(put);
    };
    errno = 0;
    size_t written = 99;
    const bool ok = PwriteFully(-1, data.data(), data.size(), 5, &written, scripted);
    const int error = errno;
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(written, c.written);
    if (!c.ok) {
      EXPECT_EQ(error, c.error);
    }
    // What got out stands at its place after the offset, and nothing else was touched.
    EXPECT_EQ(file,
              std::string(5, '.') + data.substr(0, c.written) + std::string(15 - c.written, '.'));
  }
}

}  // namespace
}  // namespace qvex
