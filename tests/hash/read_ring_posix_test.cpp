// The read ring over each POSIX reader and real files: reads the kernel cuts short, and readers
// that fail in the ways a real system can make them fail.
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include "qvex/async_reader_posix.h"

namespace sumrix::hash {
namespace {

using Factory = std::unique_ptr<qvex::AsyncReader> (*)(uint32_t);

struct ReaderKind {
  const char* name;
  Factory make;
};
const ReaderKind kReaders[] = {{"Uring", &qvex::CreateUringReader},
                               {"PreadThreads", &qvex::CreatePreadThreadReader}};

std::string HexOf(THasher& hasher) {
  uint8_t d[kMaxDigestSize];
  if (!hasher.Final(d)) return "FAILED";
  char hex[2 * kMaxDigestSize + 1];
  HexDigest(d, DigestSize(hasher.algo()), hex);
  return hex;
}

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
  const std::string want = HexOf(expected);

  test::CapturingReporter report;
  // Direct reads only: through the cache, both readers read with the same pread loop, which the
  // command-line tests run on such a file, and a cold 2 GiB of cache costs seconds.
  for (const ReaderKind& kind : kReaders) {
    SCOPED_TRACE(kind.name);
    auto reader = kind.make(1);
    if (!reader) GTEST_SKIP() << "no reader of this kind here";
    TFileHasher job(report, 0, 1u << 31, 1);
    ASSERT_TRUE(job.hasher.Init(HashAlgo::xxh3));
    ASSERT_TRUE(job.Setup(std::move(reader)));
    const int fd = open(file.path().c_str(), O_RDONLY | O_DIRECT);
    ASSERT_GE(fd, 0);
    report.Clear();
    EXPECT_TRUE(job.ReadAndHash(fd, size, "huge")) << report.text;
    close(fd);
    EXPECT_EQ(HexOf(job.hasher), want);
  }
}

}  // namespace
}  // namespace sumrix::hash
