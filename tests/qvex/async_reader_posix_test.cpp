// Both POSIX readers against a real file: out-of-order completion, end of file, errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvex/async_reader_threads_posix.h"
#include "qvex/async_reader_uring_linux.h"
#include "qvex/file.h"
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

// Opens in flight beside a read, ended in any order: each place gives its own file with the flags
// OpenForRead would give it (non-blocking, direct unless the cache is asked for or refused), or
// its own error; a FIFO opens without waiting for a writer.
TEST_P(AsyncReaderTest, OpensEndInAnyOrderWithTheirOwnFilesAndErrors) {
  auto reader = GetParam()(2);
  if (!reader) GTEST_SKIP() << "no reader of this kind here";
  ASSERT_TRUE(reader->OpensFiles());
  const size_t slash = path_.rfind('/');
  const std::string dirName = path_.substr(0, slash);
  const int dir = open(dirName.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const std::string fifo = path_ + "-fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = path_ + "-missing";
  const auto index = static_cast<int32_t>(slash + 1);
  const FileRef refs[] = {
      {dir, path_.c_str(), index, false, true},    // by its name in `dir`, direct
      {dir, missing.c_str(), index, false, true},  // gone
      {kInvalidFile, path_.c_str(), 0, false, true},
      {kInvalidFile, fifo.c_str(), 0, false, true},
  };
  const bool useCache[] = {false, false, true, false};
  char buf[4096];
  uint32_t got = 0;
  ASSERT_NE(reader->Issue(fd_, true, 0, 0, buf, sizeof buf, &got), IssueResult::kFailed);
  for (uint32_t place = 0; place < 4; ++place) {
    ASSERT_TRUE(reader->IssueOpen(place, refs[place], useCache[place])) << place;
  }
  EXPECT_FALSE(reader->IssueOpen(2, refs[2], true)) << "a place holds one open at a time";
  reader->Flush();
  ASSERT_TRUE(reader->Wait(fd_, 0, &got));
  EXPECT_EQ(std::memcmp(buf, data_.data(), sizeof buf), 0);
  for (const uint32_t place : {3u, 1u, 0u, 2u}) {
    bool cached = false;
    const FileHandle file = reader->WaitOpen(place, &cached);
    if (place == 1) {
      EXPECT_EQ(file, kInvalidFile);
      EXPECT_EQ(LastSysError(), ENOENT);
      continue;
    }
    ASSERT_NE(file, kInvalidFile) << place << ": " << LastSysError();
    const int flags = fcntl(file, F_GETFL);
    EXPECT_NE(flags & O_NONBLOCK, 0) << place;
    EXPECT_EQ((flags & O_DIRECT) == 0, cached) << place;
    if (useCache[place]) {
      EXPECT_TRUE(cached) << place;
    }
    if (place != 3) {  // a block where a direct read may go: aligned in the file and in memory
      char* block = static_cast<char*>(std::aligned_alloc(4096, 4096));
      EXPECT_EQ(pread(file, block, 4096, 8192), 4096) << place;
      EXPECT_EQ(std::memcmp(block, data_.data() + 8192, 4096), 0) << place;
      std::free(block);
    }
    CloseFile(file);
  }
  bool cached = false;
  EXPECT_EQ(reader->WaitOpen(0, &cached), kInvalidFile) << "no open in the place";
  EXPECT_EQ(LastSysError(), EINVAL);
  unlink(fifo.c_str());
  close(dir);
}

// A handle given to CloseFile is closed by the time the reader has sent its next batch, when
// FlushCloses returns, or with the reader: whichever comes first.
TEST_P(AsyncReaderTest, ClosedHandlesAreGoneAfterTheNextBatch) {
  auto reader = GetParam()(4);
  if (!reader) GTEST_SKIP() << "no reader of this kind here";
  const auto openOne = [&] { return open(path_.c_str(), O_RDONLY | O_CLOEXEC); };
  const auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
  const int beforeBatch[] = {openOne(), openOne(), openOne()};
  for (const int fd : beforeBatch) reader->CloseFile(fd);
  char buf[4096];
  uint32_t got = 0;
  ASSERT_NE(reader->Issue(fd_, true, 0, 0, buf, sizeof buf, &got), IssueResult::kFailed);
  ASSERT_TRUE(reader->Wait(fd_, 0, &got));
  for (const int fd : beforeBatch) EXPECT_FALSE(isOpen(fd)) << fd << " after the batch";
  const int flushed = openOne();
  reader->CloseFile(flushed);
  reader->FlushCloses();
  EXPECT_FALSE(isOpen(flushed)) << "after FlushCloses";
  EXPECT_FALSE(reader->FlushCloses()) << "nothing was held back any more";
  const int last = openOne();
  reader->CloseFile(last);
  reader.reset();
  EXPECT_FALSE(isOpen(last)) << "with the reader";
}

// Through the cache, the io_uring reader hands large reads to copier threads and keeps the small
// ones, and the ring's reads around the cache, for itself: all three share the slots of one
// reader and each slot ends with its own bytes, in any order, cancelled or not.
TEST(UringReaderTest, LargeCachedReadsShareTheSlotsWithTheRing) {
  auto reader = CreateUringReader(8);
  if (!reader) GTEST_SKIP() << "no io_uring here";
  constexpr uint32_t kBlock = 512 * 1024;
  char tmpl[] = "/var/tmp/sumrix-copier-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  unlink(tmpl);
  std::vector<char> data(8 * kBlock);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + i / 4093);
  ASSERT_EQ(pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  const int direct = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_DIRECT);
  char* block = static_cast<char*>(std::aligned_alloc(4096, data.size()));
  // Slots 0-3: large copies; 4-5: small copies; 6-7: the ring, direct where it can be.
  const auto issueAll = [&] {
    for (uint32_t s = 0; s < 8; ++s) {
      const bool ring = s >= 6 && direct >= 0;
      const uint32_t size = s >= 4 && s < 6 ? 4096 : kBlock;
      uint32_t got = 0;
      ASSERT_NE(reader->Issue(ring ? direct : fd, !ring, s, uint64_t{s} * kBlock,
                              block + s * kBlock, size, &got),
                IssueResult::kFailed)
          << s;
    }
  };
  issueAll();
  for (const uint32_t s : {7u, 2u, 0u, 5u, 3u, 6u, 1u, 4u}) {
    uint32_t got = 0;
    ASSERT_TRUE(reader->Wait(s >= 6 && direct >= 0 ? direct : fd, s, &got)) << s;
    const uint32_t size = s >= 4 && s < 6 ? 4096 : kBlock;
    EXPECT_EQ(got, size) << s;
    EXPECT_EQ(std::memcmp(block + s * kBlock, data.data() + s * kBlock, size), 0) << s;
  }
  issueAll();
  reader->CancelAll(fd);
  for (uint32_t s = 0; s < 8; ++s) {
    uint32_t got = 0;
    const int file = s >= 6 && direct >= 0 ? direct : fd;
    if (!reader->Wait(file, s, &got)) {
      EXPECT_EQ(LastSysError(), ECANCELED) << s;
      EXPECT_NE(file, direct) << "only the cancelled file's reads end cancelled";
    }
    EXPECT_FALSE(reader->Wait(file, s, &got)) << "slot " << s << " is free again";
  }
  std::free(block);
  if (direct >= 0) close(direct);
  close(fd);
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
