// Small files read on their lanes tell exactly what the ring's reads of them tell: over real
// files read through the cache, whose reads end short, fail, would not wait, are missing from
// the cache, or find the file grown or shrunk since it was sized, a job of several digests prints
// what a job of one prints, and stops where it stops.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fixture.h"
#include "hash/file_hasher.h"
#include "qvex/sys_error.h"

namespace sumrix::hash {
namespace {

namespace fs = std::filesystem;
using NString = std::basic_string<qvex::NChar>;

enum class Fault {
  kNone,
  kShort,
  kFails,
  kGrown,
  kShrunk,
  kWouldBlockOnce,
  kWouldBlock,
  kNotCached
};

// Reads the real files with pread, in the slots as the ring makes its reads (Issue, then Wait)
// and beside them as lanes make theirs, with the same fault either way: the one the test gave
// the file's inode.
class FaultyFiles final : public qvex::AsyncReader {
 public:
  qvex::IssueResult Issue(qvex::FileHandle file, bool, uint32_t slot, uint64_t offset, void* buffer,
                          uint32_t request, uint32_t*) override {
    slots_[slot] = Pending{file, offset, buffer, request};
    return qvex::IssueResult::kPending;
  }
  bool Wait(qvex::FileHandle, uint32_t slot, uint32_t* transferred) override {
    const Pending& p = slots_[slot];
    return Read(p.file, p.offset, p.buffer, p.request, transferred);
  }
  void CancelAll(qvex::FileHandle) override {}
  bool ReadsBeside() const override { return true; }
  qvex::BesideRead ReadBeside(qvex::FileHandle file, uint64_t offset, void* buffer,
                              uint32_t request, bool mayWait, uint32_t* transferred) override {
    ++readsBeside;
    // Missing from the cache until a read may wait for it.
    if (!mayWait && FaultOf(file) == Fault::kNotCached) return qvex::BesideRead::kNotCached;
    return Read(file, offset, buffer, request, transferred) ? qvex::BesideRead::kDone
                                                            : qvex::BesideRead::kFailed;
  }

  void Give(const NString& path, Fault fault) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    faults_[st.st_ino] = fault;
  }

  std::atomic<int> readsBeside{0};

 private:
  struct Pending {
    qvex::FileHandle file;
    uint64_t offset;
    void* buffer;
    uint32_t request;
  };

  Fault FaultOf(qvex::FileHandle file) {
    struct stat st {};
    if (fstat(file, &st) != 0) return Fault::kNone;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = faults_.find(st.st_ino);
    return it != faults_.end() ? it->second : Fault::kNone;
  }

  bool Read(qvex::FileHandle file, uint64_t offset, void* buffer, uint32_t request,
            uint32_t* transferred) {
    struct stat st {};
    if (fstat(file, &st) != 0) return false;
    Fault fault = Fault::kNone;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = faults_.find(st.st_ino);
      if (it != faults_.end()) fault = it->second;
      // The first read only: the reads are made to wait, and the read made again.
      if (fault == Fault::kWouldBlockOnce) it->second = Fault::kNone;
    }
    if (fault == Fault::kFails || fault == Fault::kWouldBlockOnce || fault == Fault::kWouldBlock) {
      qvex::SetLastSysError(fault == Fault::kFails ? EIO : EAGAIN);
      return false;
    }
    std::string content(static_cast<size_t>(st.st_size), '\0');
    if (pread(file, content.data(), content.size(), 0) != st.st_size) return false;
    if (fault == Fault::kGrown) content += std::string(100, 'g');
    if (fault == Fault::kShrunk) content.resize(content.size() / 2);
    uint64_t n = offset < content.size() ? std::min<uint64_t>(request, content.size() - offset) : 0;
    if (fault == Fault::kShort) n = std::min<uint64_t>(n, 1000);
    if (n > 0) std::memcpy(buffer, content.data() + offset, n);
    *transferred = static_cast<uint32_t>(n);
    return true;
  }

  std::mutex mutex_;
  std::map<ino_t, Fault> faults_;
  Pending slots_[kDefaultOvl] = {};
};

class LaneReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::MakeTempDir("sumrix-lane-reads-");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { fs::remove_all(root_); }

  NString Write(const std::string& name, size_t size, Fault fault) {
    const NString path = root_ + qvex::kPathSep + NString(name.begin(), name.end());
    std::string bytes(size, '\0');
    for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>((k * 131 + name.size()) >> 3);
    std::ofstream(fs::path(path), std::ios::binary) << bytes;
    paths_.push_back(path);
    faults_.push_back(fault);
    return path;
  }

  struct Seen {
    NString text;
    uint64_t files, bytes, failed, stoppedAt;
    bool operator==(const Seen&) const = default;
  };

  // The files through a job of `jobs` digests, queued as a walk queues them: what it printed and
  // counted, and where it stopped.
  Seen Run(uint32_t jobs, bool dropOnFailure, int* readsBeside) {
    test::CapturingReporter report;
    TFileHasher job(report, kUseCache, kDefaultIoUnit, kDefaultOvl, jobs);
    EXPECT_TRUE(job.Hasher().Init(HashAlgo::sha256));
    auto reader = std::make_unique<FaultyFiles>();
    FaultyFiles* files = reader.get();
    for (size_t i = 0; i < paths_.size(); ++i) files->Give(paths_[i], faults_[i]);
    EXPECT_TRUE(job.Setup(std::move(reader)));
    bool stopped = false;
    for (const NString& path : paths_) {
      if (!job.QueueFile(test::RefTo(path), dropOnFailure)) {
        stopped = true;
        break;
      }
    }
    if (!stopped) stopped = !job.FinishQueued(dropOnFailure);
    *readsBeside = files->readsBeside.load();
    return Seen{report.text, job.FileCount(), job.ByteCount(), job.FailCount(),
                stopped ? job.StoppedTicket() : UINT64_MAX};
  }

  NString root_;
  std::vector<NString> paths_;
  std::vector<Fault> faults_;
};

TEST_F(LaneReadsTest, FilesReadOnLanesTellWhatTheRingsReadsTell) {
  // Many more small files than lanes, a failure among them of every kind, and files the ring
  // reads even with lanes (larger than a cell): their lines interleave in queue order.
  const Fault kinds[] = {Fault::kShort,  Fault::kFails,          Fault::kGrown,
                         Fault::kShrunk, Fault::kWouldBlockOnce, Fault::kWouldBlock};
  for (int i = 0; i < 120; ++i) {
    Fault fault = i % 10 == 7 ? kinds[(i / 10) % 6] : Fault::kNone;
    if (i % 10 == 4) fault = Fault::kNotCached;  // put off on lanes, read once it may wait
    Write(test::Named("f", i), static_cast<size_t>(i * 523) % 32769, fault);
    if (i % 40 == 20) Write(test::Named("big", i), 100000 + i, Fault::kNone);
  }
  for (const bool drop : {false, true}) {
    int beside = 0;
    const Seen one = Run(1, drop, &beside);
    EXPECT_EQ(beside, 0);
    if (!drop) {
      // f17 fails, f27 grew by 100 bytes, f37 lost half, f57 would never wait.
      for (const char* told :
           {"ReadFileWait err (5) in \"f17\"", "read size err (14221 of 14121) in \"f27\"",
            "read size err (9675 of 19351) in \"f37\"", "ReadFileWait err (11) in \"f57\""}) {
        EXPECT_NE(one.text.find(NString(told, told + std::strlen(told))), NString::npos) << told;
      }
      // Short reads and a read that would not wait the first time still hash their files.
      EXPECT_EQ(one.failed, 8u);
      EXPECT_EQ(one.stoppedAt, UINT64_MAX);
    } else {
      EXPECT_EQ(one.failed, 1u);
      EXPECT_EQ(one.stoppedAt, 17u);
    }
    for (const uint32_t jobs : {2u, 3u, 8u}) {
      EXPECT_EQ(Run(jobs, drop, &beside), one) << jobs << " jobs, stop " << drop;
      EXPECT_GT(beside, 0) << jobs;
    }
  }
}

}  // namespace
}  // namespace sumrix::hash
