// Both POSIX readers against a real file: out-of-order completion, end of file, errors.
#include <fcntl.h>
#include <gtest/gtest.h>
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

class AsyncReaderTest : public ::testing::TestWithParam<Factory> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sumrix-reader-XXXXXX";
    fd_ = mkstemp(tmpl);
    path_ = tmpl;
    data_.resize(300000);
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
  // Through the cache and, where the file system allows it, around it: the two take different
  // roads through the reader.
  const int direct = open(path_.c_str(), O_RDONLY | O_DIRECT);
  for (const int fd : {fd_, direct}) {
    if (fd < 0) continue;
    char* block = static_cast<char*>(std::aligned_alloc(4096, 5 * 65536));
    for (uint32_t s = 0; s < 4; ++s) {
      uint32_t got = 0;
      ASSERT_NE(reader->Issue(fd, fd != direct, s, s * 65536ull, block + s * 65536, 65536, &got),
                IssueResult::kFailed);
    }
    for (uint32_t s : {3u, 1u, 0u, 2u}) {  // waited for out of issue order
      uint32_t got = 0;
      ASSERT_TRUE(reader->Wait(fd, s, &got));
      EXPECT_EQ(got, 65536u);
      EXPECT_EQ(std::memcmp(block + s * 65536, data_.data() + s * 65536, 65536), 0) << s;
    }
    // The last, partial block and a read past the end.
    uint32_t got = 0;
    reader->Issue(fd, fd != direct, 0, 262144, block, 65536, &got);
    reader->Issue(fd, fd != direct, 1, 393216, block + 65536, 65536, &got);
    ASSERT_TRUE(reader->Wait(fd, 0, &got));
    EXPECT_EQ(got, 300000u - 262144u);
    EXPECT_EQ(std::memcmp(block, data_.data() + 262144, got), 0);
    ASSERT_TRUE(reader->Wait(fd, 1, &got));
    EXPECT_EQ(got, 0u);
    std::free(block);
  }
  if (direct >= 0) close(direct);
}

TEST_P(AsyncReaderTest, CancelledReadsStillEndInWait) {
  auto reader = GetParam()(8);
  if (!reader) GTEST_SKIP() << "no reader of this kind here";
  std::vector<char> block(8 * 4096);
  for (uint32_t s = 0; s < 8; ++s) {
    uint32_t got = 0;
    reader->Issue(fd_, false, s, s * 4096ull, block.data() + s * 4096, 4096, &got);
  }
  reader->CancelAll(fd_);
  for (uint32_t s = 0; s < 8; ++s) {
    uint32_t got = 0;
    // Each ends, cancelled or read in full; none is left to write into the buffer later.
    if (reader->Wait(fd_, s, &got)) {
      EXPECT_EQ(got, 4096u);
    }
  }
  uint32_t got = 0;
  EXPECT_FALSE(reader->Wait(fd_, 0, &got)) << "every slot is free again";
}

// Reads of several files share the reader: cancelling one file's reads leaves the others' alone.
TEST_P(AsyncReaderTest, CancelAllTouchesOneFileOnly) {
  auto reader = GetParam()(8);
  if (!reader) GTEST_SKIP() << "no reader of this kind here";
  const int other = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  std::vector<char> block(8 * 4096);
  for (uint32_t s = 0; s < 8; ++s) {
    uint32_t got = 0;
    reader->Issue(s % 2 ? other : fd_, true, s, s * 4096ull, block.data() + s * 4096, 4096, &got);
  }
  reader->CancelAll(fd_);
  for (uint32_t s = 0; s < 8; ++s) {
    uint32_t got = 0;
    const bool ok = reader->Wait(s % 2 ? other : fd_, s, &got);
    if (s % 2 == 0) continue;  // cancelled or read in full
    ASSERT_TRUE(ok) << s;
    EXPECT_EQ(got, 4096u);
    EXPECT_EQ(std::memcmp(block.data() + s * 4096, data_.data() + s * 4096, 4096), 0) << s;
  }
  close(other);
}

TEST_P(AsyncReaderTest, ReadErrorsComeBackFromWait) {
  auto reader = GetParam()(2);
  if (!reader) GTEST_SKIP() << "no reader of this kind here";
  const int writeOnly = open(path_.c_str(), O_WRONLY);
  char buf[4096];
  uint32_t got = 0;
  const IssueResult r = reader->Issue(writeOnly, false, 0, 0, buf, sizeof buf, &got);
  if (r == IssueResult::kPending) {
    EXPECT_FALSE(reader->Wait(writeOnly, 0, &got));
  }
  EXPECT_EQ(LastSysError(), EBADF);
  close(writeOnly);
  EXPECT_FALSE(reader->Wait(fd_, 1, &got)) << "a slot without a read";
}

// The pread reader where no thread can be started, as at the process's thread limit: its reads
// are made by the thread that waits for them.
std::unique_ptr<AsyncReader> CreateThreadlessPreadReader(uint32_t slots) {
  testing::FailReaderThreadStarts(true);
  auto reader = CreatePreadThreadReader(slots);
  testing::FailReaderThreadStarts(false);
  return reader;
}

std::string ReaderName(const ::testing::TestParamInfo<Factory>& info) {
  const char* const names[] = {"Uring", "PreadThreads", "PreadNoThreads"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Posix, AsyncReaderTest,
                         ::testing::Values(&CreateUringReader, &CreatePreadThreadReader,
                                           &CreateThreadlessPreadReader),
                         ReaderName);

}  // namespace
}  // namespace qvex
