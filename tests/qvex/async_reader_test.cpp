// Both POSIX readers against a real file: out-of-order completion, end of file, errors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvex/async_reader_posix.h"
#include "qvex/sys_error.h"

namespace qvex {
namespace {

using Factory = std::unique_ptr<AsyncReader> (*)(uint32_t);

// Each test runs once per reader factory against a temporary file of 300000 patterned bytes. SetUp
// writes the file, the test body issues reads into numbered slots and waits for them by slot
// number, and TearDown removes the file. The reader is a local of the test body, so it is
// destroyed before TearDown closes the descriptor it read from.
class AsyncReaderTest : public ::testing::TestWithParam<Factory> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sumrix-reader-XXXXXX";
    // mkstemp replaces the X's in tmpl itself, so path_ can only be taken afterwards.
    fd_ = mkstemp(tmpl);
    path_ = tmpl;
    data_.resize(300000);
    // i * 7 alone repeats every 256 bytes, so all 65536-byte blocks would be alike and swapped
    // slots would go unnoticed. i / 251 shifts them: block 1 starts with 65536 / 251 = 261, which
    // is 5 as a byte, where block 0 starts with 0.
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_EQ(write(fd_, data_.data(), data_.size()), static_cast<ssize_t>(data_.size()));
  }
  void TearDown() override {
    close(fd_);
    unlink(path_.c_str());
  }

  int fd_ = -1;
  std::string path_;
  std::vector<char> data_;
};

TEST_P(AsyncReaderTest, SlotsEndInAnyOrderWithTheirOwnData) {
  auto reader = GetParam()(4);
  if (!reader) GTEST_SKIP() << "no reader of this kind here";
  std::vector<char> bufs[4];
  for (uint32_t s = 0; s < 4; ++s) {
    bufs[s].assign(65536, 0);
    uint32_t got = 0;
    // A read may already be complete here; only kFailed stops the test, and Wait is still called
    // for every slot.
    ASSERT_NE(reader->Issue(fd_, s, s * 65536ull, bufs[s].data(), 65536, &got),
              IssueResult::kFailed);
  }
  for (uint32_t s : {3u, 1u, 0u, 2u}) {  // waited for out of issue order
    uint32_t got = 0;
    ASSERT_TRUE(reader->Wait(fd_, s, &got));
    EXPECT_EQ(got, 65536u);
    EXPECT_EQ(std::memcmp(bufs[s].data(), data_.data() + s * 65536, 65536), 0) << s;
  }
  // The last, partial block and a read past the end.
  uint32_t got = 0;
  std::vector<char> tail(65536);
  reader->Issue(fd_, 0, 262144, tail.data(), 65536, &got);
  // Offset 393216 lies past the 300000 bytes, so this read delivers nothing and can share tail
  // with the read before it.
  reader->Issue(fd_, 1, 393216, tail.data(), 65536, &got);
  ASSERT_TRUE(reader->Wait(fd_, 0, &got));
  EXPECT_EQ(got, 300000u - 262144u);
  ASSERT_TRUE(reader->Wait(fd_, 1, &got));
  EXPECT_EQ(got, 0u);
}

TEST_P(AsyncReaderTest, ReadErrorsComeBackFromWait) {
  auto reader = GetParam()(2);
  if (!reader) GTEST_SKIP() << "no reader of this kind here";
  const int writeOnly = open(path_.c_str(), O_WRONLY);
  char buf[4096];
  uint32_t got = 0;
  // The failure may show up at once or only in Wait; both ways must leave EBADF as the last error.
  const IssueResult r = reader->Issue(writeOnly, 0, 0, buf, sizeof buf, &got);
  if (r == IssueResult::kPending) {
    EXPECT_FALSE(reader->Wait(writeOnly, 0, &got));
  }
  // Checked before close, which could set an error of its own.
  EXPECT_EQ(LastSysError(), EBADF);
  close(writeOnly);
  EXPECT_FALSE(reader->Wait(fd_, 1, &got)) << "a slot without a read";
}

INSTANTIATE_TEST_SUITE_P(Posix, AsyncReaderTest,
                         ::testing::Values(&CreateUringReader, &CreatePreadThreadReader),
                         [](const auto& info) {
                           // The names follow the order of the factories in Values, so the two
                           // must change together.
                           return std::string(info.index == 0 ? "Uring" : "PreadThreads");
                         });

}  // namespace
}  // namespace qvex
