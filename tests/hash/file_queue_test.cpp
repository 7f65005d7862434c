// The job's queue of files on real files and the platform's reader: reads of several files in
// flight at once, lines in queueing order, and what a failure that stops its directory drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "hash/file_hasher.h"

namespace sumrix::hash {
namespace {

namespace fs = std::filesystem;
using NString = std::basic_string<qvex::NChar>;

// The platform's reader, watched: how many reads are in flight, whether reads of a file were
// issued before the line of the file ahead of it was printed, and that no read is left in
// flight. (A file's reads go out back to back, so a change of handle between two issues is the
// next file.)
class WatchedReader final : public qvex::AsyncReader {
 public:
  explicit WatchedReader(const test::CapturingReporter& report)
      : report_(report), real_(qvex::CreateAsyncReader(kDefaultOvl)) {}

  qvex::IssueResult Issue(qvex::FileHandle file, bool cached, uint32_t slot, uint64_t offset,
                          void* buffer, uint32_t request, uint32_t* transferred) override {
    if (filesIssued == 0 || file != lastFile) ++filesIssued;
    lastFile = file;
    issuedAhead = issuedAhead || filesIssued > report_.kinds.size() + 1;
    const qvex::IssueResult r =
        real_->Issue(file, cached, slot, offset, buffer, request, transferred);
    if (r == qvex::IssueResult::kPending) {
      EXPECT_EQ(inFlight.count(slot), 0u) << "slot " << slot << " reused while in flight";
      inFlight.insert(slot);
      mostInFlight = std::max(mostInFlight, inFlight.size());
    }
    return r;
  }
  bool Wait(qvex::FileHandle file, uint32_t slot, uint32_t* transferred) override {
    inFlight.erase(slot);
    return real_->Wait(file, slot, transferred);
  }
  void CancelAll(qvex::FileHandle file) override { real_->CancelAll(file); }
  void Flush() override { real_->Flush(); }
  bool Lost() const override { return real_->Lost(); }

  std::set<uint32_t> inFlight;
  size_t mostInFlight = 0;
  bool issuedAhead = false;

 private:
  const test::CapturingReporter& report_;
  std::unique_ptr<qvex::AsyncReader> real_;
  qvex::FileHandle lastFile = qvex::kInvalidFile;
  size_t filesIssued = 0;
};

class FileQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::MakeTempDir("sumrix-queue-");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override {
    testing::SetCrossFileReads(true);
    fs::remove_all(root_);
  }

  NString Write(const std::string& name, size_t size) {
    const NString path = root_ + qvex::kPathSep + NString(name.begin(), name.end());
    std::ofstream(fs::path(path), std::ios::binary) << std::string(size, name[0]);
    return path;
  }

  // A job reading through the cache, whose reader is watched through `*watched`.
  std::unique_ptr<TFileHasher> MakeJob(WatchedReader** watched, uint32_t flags = kUseCache) {
    auto job = std::make_unique<TFileHasher>(report, flags, 65536, kDefaultOvl);
    EXPECT_TRUE(job->Hasher().Init(HashAlgo::md5));
    auto reader = std::make_unique<WatchedReader>(report);
    *watched = reader.get();
    EXPECT_TRUE(job->Setup(std::move(reader)));
    return job;
  }

  // Each path through HashFile, one after the other, with a job of its own: what the queue
  // must print.
  NString OneAfterTheOther(const std::vector<NString>& paths, uint32_t flags) {
    test::CapturingReporter serial;
    TFileHasher job(serial, flags, 65536, kDefaultOvl);
    job.Hasher().Init(HashAlgo::md5);
    EXPECT_TRUE(job.Setup());
    for (const NString& p : paths) job.HashFile(test::RefTo(p));
    return serial.text;
  }

  NString root_;
  test::CapturingReporter report;
};

TEST_F(FileQueueTest, SmallFilesAreReadTogetherAndPrintedInOrder) {
  std::vector<NString> paths;
  for (int i = 0; i < 20; ++i) paths.push_back(Write(test::Named("f", i), 100 + 3000 * i));
  paths.push_back(Write("zero", 0));
  paths.push_back(Write("big", 300000));  // five reads of 64 KiB: every slot
  paths.push_back(Write("tail", 10));
  // Direct reads where the file system takes them (the io_uring reader then has several in
  // flight), and reads through the cache.
  for (const uint32_t flags : {0u, kUseCache}) {
    SCOPED_TRACE(flags);
    report.Clear();
    WatchedReader* reader;
    auto job = MakeJob(&reader, flags);
    for (const NString& p : paths) ASSERT_TRUE(job->QueueFile(test::RefTo(p), true));
    ASSERT_TRUE(job->FinishQueued(true));
    EXPECT_EQ(report.text, OneAfterTheOther(paths, flags));
    EXPECT_EQ(job->FileCount(), 22u);
    EXPECT_LE(reader->mostInFlight, kDefaultOvl);
    EXPECT_TRUE(reader->issuedAhead) << "no file's reads went out before the line ahead of it";
    EXPECT_TRUE(reader->inFlight.empty());
  }
}

// A file that fails with its directory stopping on failure: the files queued after it print
// nothing, are not counted, and none of their reads is left in flight.
TEST_F(FileQueueTest, AFailureThatStopsDropsTheFilesQueuedAfterIt) {
  const std::vector<NString> paths = {Write("a", 5), root_ + qvex::kPathSep + NT("missing"),
                                      Write("b", 7), Write("c", 9), Write("d", 200000)};
  for (const bool drop : {true, false}) {
    SCOPED_TRACE(drop ? "stop on failure" : "non-stop");
    report.Clear();
    WatchedReader* reader;
    auto job = MakeJob(&reader);
    const uint64_t first = job->NextTicket();
    bool going = true;
    for (const NString& p : paths) going = going && job->QueueFile(test::RefTo(p), drop);
    going = going && job->FinishQueued(drop);
    EXPECT_EQ(going, !drop);
    EXPECT_TRUE(reader->inFlight.empty());
    if (drop) {
      EXPECT_EQ(job->StoppedTicket(), first + 1);
      EXPECT_EQ(report.text, OneAfterTheOther({paths[0], paths[1]}, kUseCache));
      EXPECT_EQ(job->FileCount(), 1u);
    } else {
      EXPECT_EQ(report.text, OneAfterTheOther(paths, kUseCache));
      EXPECT_EQ(job->FileCount(), 4u);
    }
  }
}

// Output that stops (a reporter that fails) drops what is queued, with or without non-stop.
TEST_F(FileQueueTest, AStoppedReporterDropsTheQueue) {
  std::vector<NString> paths;
  for (int i = 0; i < 6; ++i) paths.push_back(Write(test::Named("f", i), 10 + i));
  report.stopAfter = 2;
  WatchedReader* reader;
  auto job = MakeJob(&reader);
  bool going = true;
  for (const NString& p : paths) going = going && job->QueueFile(test::RefTo(p), false);
  going = going && job->FinishQueued(false);
  EXPECT_FALSE(going);
  EXPECT_EQ(report.kinds.size(), 2u);
  EXPECT_EQ(job->FileCount(), 2u);
  EXPECT_TRUE(reader->inFlight.empty());
}

TEST_F(FileQueueTest, WithCrossFileReadsOffEachFileIsFinishedBeforeTheNextOpens) {
  testing::SetCrossFileReads(false);
  std::vector<NString> paths;
  for (int i = 0; i < 10; ++i) paths.push_back(Write(test::Named("f", i), 100));
  WatchedReader* reader;
  auto job = MakeJob(&reader, 0);
  for (const NString& p : paths) ASSERT_TRUE(job->QueueFile(test::RefTo(p), true));
  EXPECT_EQ(report.kinds.size(), paths.size()) << "every line printed as its file was queued";
  EXPECT_FALSE(reader->issuedAhead);
}

}  // namespace
}  // namespace sumrix::hash
