// FinalWrite on POSIX streams: everything reaches a reader that reads; a reader that has gone or
// stopped reading costs a bounded wait at most, never SIGPIPE, and the stream's shared
// description is left as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "letter_bytes.h"
#include "qvex/final_write.h"

namespace qvex {
namespace {

using test::Bytes;

double SecondsOf(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Fills the pipe's write end `w` until it takes nothing more, leaving it blocking.
void Fill(int w) {
  fcntl(w, F_SETFL, fcntl(w, F_GETFL) | O_NONBLOCK);
  const std::string chunk = Bytes(4096);
  while (write(w, chunk.data(), chunk.size()) > 0) {
  }
  fcntl(w, F_SETFL, fcntl(w, F_GETFL) & ~O_NONBLOCK);
}

bool SigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST(FinalWritePosix, EverythingReachesAReaderThatReads) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string sent = Bytes(256 << 10);  // far more than the pipe holds at once
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(FinalWrite(p[1], sent.data(), sent.size()), sent.size());
  close(p[1]);
  reader.join();
  close(p[0]);
  EXPECT_EQ(got, sent);
}

TEST(FinalWritePosix, APipeWithoutReaderTakesNothingAndRaisesNoSigpipe) {
  // The default action of SIGPIPE would end this test program.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  errno = 1234;
  EXPECT_EQ(FinalWrite(p[1], "line\n", 5), 0u);
  EXPECT_EQ(errno, 1234);
  EXPECT_FALSE(SigpipePending());
  close(p[1]);
}

TEST(FinalWritePosix, AFullPipeNobodyReadsIsGivenUpAfterTheStallBound) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fcntl(p[1], F_SETPIPE_SZ, 4096);
  Fill(p[1]);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FinalWrite(p[1], "line\n", 5), 0u);
  const double seconds = SecondsOf(start);
  EXPECT_GE(seconds, kFinalWriteStallMs / 1000.0 * 0.9);
  EXPECT_LT(seconds, kFinalWriteTotalMs / 1000.0);
  // The pipe's own description, shared with whoever else holds it, is still blocking.
  EXPECT_EQ(fcntl(p[1], F_GETFL) & O_NONBLOCK, 0);
  close(p[0]);
  close(p[1]);
}

TEST(FinalWritePosix, AReaderThatReadsSlowlyGetsEverythingWithinTheTotalBound) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fcntl(p[1], F_SETPIPE_SZ, 4096);
  const std::string sent = Bytes(16 * 4096);
  size_t got = 0;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) {
      got += static_cast<size_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_EQ(FinalWrite(p[1], sent.data(), sent.size()), sent.size());
  close(p[1]);
  reader.join();
  close(p[0]);
  EXPECT_EQ(got, sent.size());
}

TEST(FinalWritePosix, ASocketWhosePeerStoppedReadingIsGivenUp) {
  int s[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  const std::string sent = Bytes(8 << 20);  // more than the socket buffers hold
  const auto start = std::chrono::steady_clock::now();
  const size_t done = FinalWrite(s[0], sent.data(), sent.size());
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, sent.size());
  EXPECT_LT(SecondsOf(start), kFinalWriteTotalMs / 1000.0);
  close(s[1]);
  EXPECT_EQ(FinalWrite(s[0], "x", 1), 0u);  // the peer gone: EPIPE, no signal
  EXPECT_FALSE(SigpipePending());
  close(s[0]);
}

TEST(FinalWritePosix, ARegularFileTakesEverything) {
  char path[] = "/tmp/final_write_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  const std::string sent = Bytes(300000);
  EXPECT_EQ(FinalWrite(fd, sent.data(), sent.size()), sent.size());
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(sent.size()));
  close(fd);
}

}  // namespace
}  // namespace qvex
