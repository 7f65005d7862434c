// The read ring over each POSIX reader and real files: reads the kernel cuts short, and readers
// that fail in the ways a real system can make them fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixture.h"
#include "hash/file_hasher.h"
#include "qvex/async_reader_threads_posix.h"
#include "qvex/async_reader_uring_linux.h"
#include "qvex/sys_error.h"

namespace sumrix::hash {
namespace {

using Factory = std::unique_ptr<qvex::AsyncReader> (*)(uint32_t);

struct ReaderKind {
  const char* name;
  Factory make;
};
const ReaderKind kReaders[] = {{"Uring", &qvex::CreateUringReader},
                               {"PreadThreads", &qvex::CreatePreadThreadReader}};

// A file in /var/tmp (a disk file system, where direct reads work), removed at the end.
class DiskFile {
 public:
  DiskFile() {
    char tmpl[] = "/var/tmp/sumrix-ring-XXXXXX";
    fd_ = mkstemp(tmpl);
    path_ = tmpl;
  }
  ~DiskFile() {
    close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// One read of 2 GiB: Linux delivers 0x7ffff000 bytes of it at most, so the block needs a second
// read, and the 2^31 bytes of the whole block are past any signed 32-bit count. The file is
// sparse, with marks across the places where a lost or doubled page would show.
TEST(ReadRingPosixTest, AReadOfTwoGiBIsReadOnToItsEnd) {
  constexpr uint64_t kTwoGiB = uint64_t{1} << 31;
  const uint64_t size = kTwoGiB + 100 * 1024 + 7;
  const std::pair<uint64_t, std::string> marks[] = {
      {0, "head"}, {0x7ffff000 - 3, "across the cap"}, {kTwoGiB - 2, "edge"}, {size - 4, "tail"}};
  DiskFile file;
  ASSERT_EQ(ftruncate(file.fd(), static_cast<off_t>(size)), 0);
  THasher expected(HashAlgo::xxh3);
  {
    std::vector<uint8_t> zeros(1 << 20);
    uint64_t at = 0;
    for (const auto& [offset, mark] : marks) {
      ASSERT_EQ(pwrite(file.fd(), mark.data(), mark.size(), static_cast<off_t>(offset)),
                static_cast<ssize_t>(mark.size()));
      while (at < offset) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(offset - at, zeros.size()));
        expected.Update(zeros.data(), n);
        at += n;
      }
      expected.Update(mark.data(), static_cast<uint32_t>(mark.size()));
      at += mark.size();
    }
  }
  const std::string want = test::FinalHex(expected);

  test::CapturingReporter report;
  // Direct reads only: through the cache, both readers read with the same pread loop, which the
  // command-line tests run on such a file, and a cold 2 GiB of cache costs seconds.
  for (const ReaderKind& kind : kReaders) {
    SCOPED_TRACE(kind.name);
    auto reader = kind.make(1);
    if (!reader) GTEST_SKIP() << "no reader of this kind here";
    TFileHasher job(report, 0, 1u << 31, 1);
    ASSERT_TRUE(job.Hasher().Init(HashAlgo::xxh3));
    ASSERT_TRUE(job.Setup(std::move(reader)));
    const int fd = open(file.path().c_str(), O_RDONLY | O_DIRECT);
    ASSERT_GE(fd, 0);
    report.Clear();
    EXPECT_TRUE(job.ReadAndHash(fd, size, "huge")) << report.text;
    close(fd);
    EXPECT_EQ(test::FinalHex(job.Hasher()), want);
  }
}

// A reader whose first `count` reads come back with EAGAIN, as those of a file opened
// non-blocking do on a file system that will not make them wait.
class WouldBlockReader final : public qvex::AsyncReader {
 public:
  WouldBlockReader(std::unique_ptr<qvex::AsyncReader> real, int count)
      : real_(std::move(real)), left_(count) {}
  qvex::IssueResult Issue(qvex::FileHandle file, bool cached, uint32_t slot, uint64_t offset,
                          void* buffer, uint32_t request, uint32_t* transferred) override {
    const qvex::IssueResult r =
        real_->Issue(file, cached, slot, offset, buffer, request, transferred);
    if (r != qvex::IssueResult::kCompleted || left_ == 0) return r;
    --left_;
    refused_.push_back(slot);
    return qvex::IssueResult::kPending;
  }
  bool Wait(qvex::FileHandle file, uint32_t slot, uint32_t* transferred) override {
    const auto it = std::find(refused_.begin(), refused_.end(), slot);
    if (it != refused_.end()) {
      refused_.erase(it);
      errno = EAGAIN;
      return false;
    }
    if (!real_->Wait(file, slot, transferred)) return false;
    if (left_ == 0) return true;
    --left_;
    errno = EAGAIN;  // what it read is not taken: the ring asks again
    return false;
  }
  void CancelAll(qvex::FileHandle file) override { real_->CancelAll(file); }

 private:
  std::unique_ptr<qvex::AsyncReader> real_;
  int left_;
  std::vector<uint32_t> refused_;
};

// Files are opened non-blocking, so that no open waits; where a file system takes that to the
// reads, a read comes back with EAGAIN. The ring makes the file's reads wait and reads again:
// the digest is the file's, and no error is reported.
TEST(ReadRingPosixTest, AReadThatWouldHaveWaitedIsMadeAgain) {
  std::vector<char> data(3 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  DiskFile file;
  ASSERT_EQ(pwrite(file.fd(), data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  THasher h(HashAlgo::xxh3);
  h.Update(data.data(), static_cast<uint32_t>(data.size()));
  const std::string want = test::FinalHex(h);
  test::CapturingReporter report;
  for (const ReaderKind& kind : kReaders) {
    for (const bool cached : {false, true}) {
      SCOPED_TRACE(std::string(kind.name) + (cached ? " cached" : " direct"));
      auto real = kind.make(kDefaultOvl);
      if (!real) continue;
      TFileHasher job(report, cached ? kUseCache : 0, kDefaultIoUnit, kDefaultOvl);
      ASSERT_TRUE(job.Hasher().Init(HashAlgo::xxh3));
      // Every read in flight of the first batch comes back so once.
      ASSERT_TRUE(job.Setup(std::make_unique<WouldBlockReader>(std::move(real), 6)));
      const int fd = open(file.path().c_str(), O_RDONLY | O_NONBLOCK | (cached ? 0 : O_DIRECT));
      ASSERT_GE(fd, 0);
      report.Clear();
      EXPECT_TRUE(job.ReadAndHash(fd, data.size(), "f")) << report.text;
      EXPECT_EQ(report.text, "");
      EXPECT_EQ(test::FinalHex(job.Hasher()), want);
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the reads were made to wait";
      close(fd);
    }
  }
}

// A close held back for the reader's next batch still holds its handle: an open that finds no
// handle free sends the held closes and is made again.
TEST(ReadRingPosixTest, AnOpenAtTheHandleLimitSendsTheHeldClosesFirst) {
  auto reader = qvex::CreateUringReader(kDefaultOvl);
  if (!reader) GTEST_SKIP() << "no io_uring here";
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_cur < 1024) GTEST_SKIP() << "closes are held back only under a roomy limit";
  DiskFile file;
  test::CapturingReporter report;
  THasher hasher(HashAlgo::xxh3);
  ReadRing ring(report, hasher, kDefaultIoUnit, kDefaultOvl);
  ASSERT_TRUE(ring.Setup(std::move(reader)));
  // A first close while handles are free: a sanitizer checks the object of a virtual call the
  // first time through a pipe of its own, which a full table would refuse.
  ring.CloseFile(open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
  // Every handle under the limit taken, the last few of them by files the ring is to close.
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) held.push_back(open(file.path().c_str(), O_RDONLY | O_CLOEXEC));
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(*std::max_element(held.begin(), held.end())) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  for (const int fd : held) ring.CloseFile(fd);
  bool cached = false;
  const std::string path = file.path();
  const qvex::FileHandle opened = ring.OpenForRead(test::RefTo(path), true, &cached);
  const int error = qvex::LastSysError();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_GE(opened, 0) << error;
  if (opened >= 0) close(opened);
}

// Eight direct reads of 1 MiB, so that several are in flight when a wait fails.
class UringRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.resize(8 << 20);
    uint32_t x = 88172645u;
    for (auto& b : data_) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = static_cast<char>(x);
    }
    ASSERT_EQ(pwrite(file_.fd(), data_.data(), data_.size(), 0),
              static_cast<ssize_t>(data_.size()));
    THasher h(HashAlgo::xxh3);
    h.Update(data_.data(), static_cast<uint32_t>(data_.size()));
    want_ = test::FinalHex(h);
    auto reader = qvex::CreateUringReader(kDefaultOvl);
    if (!reader) GTEST_SKIP() << "no io_uring here";
    job_ = std::make_unique<TFileHasher>(report_, 0, kDefaultIoUnit, kDefaultOvl);
    ASSERT_TRUE(job_->Hasher().Init(HashAlgo::xxh3));
    ASSERT_TRUE(job_->Setup(std::move(reader)));
  }
  void TearDown() override { qvex::testing::FailUringReaps(0, 0); }

  // HashFile on the test's file; true when it printed the file's right digest.
  bool HashRight() {
    report_.Clear();
    const std::string& path = file_.path();
    if (!job_->HashFile(test::RefTo(path))) return false;
    return report_.text.find("  " + want_ + " <xxh3>: ") == 0;
  }

  DiskFile file_;
  std::vector<char> data_;
  std::string want_;
  test::CapturingReporter report_;
  std::unique_ptr<TFileHasher> job_;
};

// The kernel may refuse a wait for want of resources (EAGAIN), or while it holds completions it
// could not post (EBUSY); interrupted by a signal, the wait did nothing. Each is waited again.
TEST_F(UringRingTest, TransientReapErrorsAreWaitedAgain) {
  for (const int error : {EINTR, EAGAIN, EBUSY}) {
    qvex::testing::FailUringReaps(error, 3);
    EXPECT_TRUE(HashRight()) << error << ": " << report_.text;
  }
}

// A wait that keeps failing leaves reads in flight that the kernel may still finish into their
// buffers: those buffers are never used again, and the next file reads into new ones.
TEST_F(UringRingTest, AReaderThatLosesItsReadsRetiresItsBuffers) {
  uint8_t* const old = job_->Ring().Block().base;
  const uint32_t oldSize = job_->Ring().Block().committed;
  qvex::testing::FailUringReaps(EINVAL, 1);
  EXPECT_FALSE(HashRight());
  EXPECT_EQ(report_.text, "ReadFileWait err (22) in \"" +
                              file_.path().substr(file_.path().rfind('/') + 1) + "\"\n");
  ASSERT_NE(job_->Ring().Block().base, nullptr);
  for (const ReadSlot& s : job_->Ring().Slots()) {
    EXPECT_TRUE(s.buffer + kDefaultIoUnit <= old || s.buffer >= old + oldSize)
        << "a slot in the retired block";
  }
  // The retired block stays mapped: a late read lands in memory nobody uses.
  EXPECT_EQ(msync(old, oldSize, MS_ASYNC), 0);
  EXPECT_TRUE(HashRight()) << report_.text;
  EXPECT_EQ(job_->FileCount(), 1u);
}

}  // namespace
}  // namespace sumrix::hash
