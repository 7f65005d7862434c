// The read ring against a fake asynchronous file: plans, batching, and every way a read can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "hash/digest/hasher.h"
#include "hash/file_hasher.h"
#include "qvex/sys_error.h"

namespace sumrix::hash {
namespace {

std::string Tag(char what, int n) {
  std::string tag(1, what);
  tag += std::to_string(n);
  return tag;
}

// A file whose reads are served from memory when they are waited for, as an overlapped read's
// data lands in its buffer at the system's leisure. Failures are injected by read number.
class FakeFile : public qvex::AsyncReader {
 public:
  struct Read {
    uint32_t slot;
    uint64_t offset;
    uint32_t request;
    void* buffer;
  };

  std::vector<uint8_t> data;
  int failIssueAt = -1;
  int failWaitAt = -1;
  std::set<int> shortReads;              // these reads deliver about half of what they could
  uint32_t readCap = 0;                  // when set, no read delivers more (as Linux caps reads)
  bool completeAtOnce = false;           // every other read completes inside Issue
  bool showFlushes = false;              // Flush adds "F" to `events`
  std::function<void(int)> beforeIssue;  // may change `data` before read n is issued

  std::vector<Read> reads;
  std::vector<std::string> events;  // "I<n>" per issue, "W<n>" per wait, in call order
  std::set<uint32_t> inFlight;
  size_t maxInFlight = 0;
  bool cancelled = false;

  qvex::IssueResult Issue(qvex::FileHandle, bool, uint32_t slot, uint64_t offset, void* buffer,
                          uint32_t request, uint32_t* transferred) override {
    const int n = static_cast<int>(reads.size());
    if (beforeIssue) beforeIssue(n);
    if (n == failIssueAt) {
      qvex::SetLastSysError(5);
      return qvex::IssueResult::kFailed;
    }
    EXPECT_EQ(inFlight.count(slot), 0u) << "slot " << slot << " reused while in flight";
    reads.push_back({slot, offset, request, buffer});
    events.push_back(Tag('I', n));
    if (completeAtOnce && n % 2 == 0) {
      *transferred = Deliver(reads.back(), n);
      return qvex::IssueResult::kCompleted;
    }
    inFlight.insert(slot);
    maxInFlight = std::max(maxInFlight, inFlight.size());
    pendingRead_[slot] = n;
    return qvex::IssueResult::kPending;
  }

  bool Wait(qvex::FileHandle, uint32_t slot, uint32_t* transferred) override {
    EXPECT_EQ(inFlight.count(slot), 1u) << "wait on slot " << slot << " with no read";
    inFlight.erase(slot);
    const int n = pendingRead_[slot];
    events.push_back(Tag('W', n));
    if (n == failWaitAt || cancelled) {
      qvex::SetLastSysError(cancelled ? 995 : 23);
      return false;
    }
    *transferred = Deliver(reads[n], n);
    return true;
  }

  void CancelAll(qvex::FileHandle) override { cancelled = true; }

  void Flush() override {
    if (showFlushes) events.push_back("F");
  }

 private:
  uint32_t Deliver(const Read& r, int n) {
    if (r.offset >= data.size()) return 0;
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(r.request, data.size() - r.offset));
    if (shortReads.count(n) != 0) count -= count / 2;  // a short read still delivers something
    if (readCap != 0) count = std::min(count, readCap);
    std::memcpy(r.buffer, data.data() + r.offset, count);
    return count;
  }

  std::map<uint32_t, int> pendingRead_;
};

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

std::basic_string<qvex::NChar> Sha256Hex(const uint8_t* p, size_t n) {
  THasher h(HashAlgo::sha256);
  h.Update(p, static_cast<uint32_t>(n));
  uint8_t d[kMaxDigestSize];
  h.Final(d);
  qvex::NChar hex[2 * kMaxDigestSize + 1];
  HexDigest(d, DigestSize(HashAlgo::sha256), hex);
  return hex;
}

class ReadRingTest : public ::testing::Test {
 protected:
  // A job over `file` (owned by the job once set up) with the given settings.
  std::unique_ptr<TFileHasher> MakeJob(FakeFile** file, uint32_t ioUnit = kDefaultIoUnit,
                                       uint32_t ovl = kDefaultOvl) {
    auto job = std::make_unique<TFileHasher>(report, 0, ioUnit, ovl);
    auto fake = std::make_unique<FakeFile>();
    *file = fake.get();
    job->Hasher().Init(HashAlgo::sha256);
    EXPECT_TRUE(job->Setup(std::move(fake)));
    return job;
  }

  std::basic_string<qvex::NChar> Digest(TFileHasher& job) {
    uint8_t d[kMaxDigestSize];
    job.Hasher().Final(d);
    qvex::NChar hex[2 * kMaxDigestSize + 1];
    HexDigest(d, DigestSize(HashAlgo::sha256), hex);
    return hex;
  }

  test::CapturingReporter report;  // what every job of the test printed
};

TEST(ReadPlanTest, UnitAndSlotsFollowTheFileSize) {
  struct Row {
    uint64_t size;
    uint32_t ioUnit, ovl;
    uint32_t unit;
    uint64_t count;
    uint32_t slots;
  };
  const Row rows[] = {
      {100, 1 << 20, 8, 32768, 1, 1},
      {32767, 1 << 20, 8, 32768, 1, 1},
      {32769, 1 << 20, 8, 32768, 2, 2},
      {1 << 20, 1 << 20, 8, 262144, 4, 4},  // exactly io_unit: four reads of a quarter
      {3 << 20, 1 << 20, 8, 524288, 6, 6},
      {4 << 20, 1 << 20, 8, 1 << 20, 4, 4},  // ovl / 2 units keep the full unit
      {10 << 20, 1 << 20, 8, 1 << 20, 10, 8},
      {1ull << 40, 1 << 20, 8, 1 << 20, 1 << 20, 8},
      {100, 32768, 1, 32768, 1, 1},
      {0, 1 << 20, 8, 32768, 1, 1},  // one read, to learn that the file is empty
      {5 << 20, 65536, 3, 65536, 80, 3},
  };
  for (const Row& r : rows) {
    const ReadPlan p = ChooseReadPlan(r.size, r.ioUnit, r.ovl);
    EXPECT_EQ(p.unit, r.unit) << r.size;
    EXPECT_EQ(p.count, r.count) << r.size;
    EXPECT_EQ(p.slots, r.slots) << r.size;
  }
}

TEST(ReadPlanTest, OnlyPowersOfTwoFrom32KiBAreValidUnits) {
  for (uint32_t unit : {32768u, 65536u, 1u << 20, 1u << 31}) EXPECT_TRUE(IsValidIoUnit(unit));
  for (uint32_t unit : {0u, 1024u, 16384u, 49152u, 98304u, (1u << 20) + 32768}) {
    EXPECT_FALSE(IsValidIoUnit(unit)) << unit;
  }
}

TEST_F(ReadRingTest, DigestsEveryByteInFileOrderWithBoundedRequests) {
  for (uint64_t size : {1ull, 100ull, 32767ull, 32768ull, 32769ull, 1048575ull, 1048576ull,
                        3145728ull, 10485760ull + 12345}) {
    FakeFile* file;
    auto job = MakeJob(&file);
    file->data = Pattern(size);
    file->completeAtOnce = size % 2 == 1;  // mix reads that finish inside Issue
    ASSERT_TRUE(job->ReadAndHash(qvex::kInvalidFile, size, NT("f"))) << size << report.text;
    EXPECT_EQ(Digest(*job), Sha256Hex(file->data.data(), size)) << size;
    EXPECT_EQ(job->FileCount(), 0u) << "counted by HashFile once the digest is finished";
    EXPECT_TRUE(file->inFlight.empty());

    const ReadPlan plan = ChooseReadPlan(size, kDefaultIoUnit, kDefaultOvl);
    ASSERT_EQ(file->reads.size(), plan.count);
    EXPECT_LE(file->maxInFlight, plan.slots);
    for (size_t k = 0; k < file->reads.size(); ++k) {
      const FakeFile::Read& r = file->reads[k];
      EXPECT_EQ(r.offset, k * plan.unit);
      EXPECT_EQ(r.slot, k % plan.slots);
      EXPECT_EQ(r.request % kRequestGranule, 0u);
      EXPECT_LE(r.request, kDefaultIoUnit);  // never more than the slot's buffer
      EXPECT_EQ(r.buffer, job->Ring().Slots()[r.slot].buffer);
    }
  }
}

TEST_F(ReadRingTest, IssuesInBatchesAndDrainsEachBeforeTheNext) {
  FakeFile* file;
  auto job = MakeJob(&file);
  file->data = Pattern(10 << 20);  // ten 1 MiB reads, eight slots
  ASSERT_TRUE(job->ReadAndHash(qvex::kInvalidFile, file->data.size(), NT("f")));
  const std::vector<std::string> expected = {"I0", "I1", "I2", "I3", "I4", "I5", "I6",
                                             "I7", "W0", "W1", "W2", "W3", "W4", "W5",
                                             "W6", "W7", "I8", "I9", "W8", "W9"};
  EXPECT_EQ(file->events, expected);
}

// With refill, a big file's slot takes its next read as soon as its block has been digested, and
// the device has it before the ring waits for the next block: all the slots stay busy.
TEST_F(ReadRingTest, RefillStartsEachSlotsNextReadAsSoonAsItsBlockIsDigested) {
  FakeFile* file;
  auto job = MakeJob(&file);
  job->SetRefill(true);
  file->data = Pattern((10 << 20) + 5);  // eleven 1 MiB reads, eight slots
  file->showFlushes = true;
  ASSERT_TRUE(job->ReadAndHash(qvex::kInvalidFile, file->data.size(), NT("f")));
  const std::vector<std::string> expected = {"I0", "I1", "I2", "I3", "I4", "I5", "I6",  "I7", "W0",
                                             "I8", "F",  "W1", "I9", "F",  "W2", "I10", "F",  "W3",
                                             "W4", "W5", "W6", "W7", "W8", "W9", "W10"};
  EXPECT_EQ(file->events, expected);
  EXPECT_EQ(Digest(*job), Sha256Hex(file->data.data(), file->data.size()));
}

// Refill changes when reads start, never what the digest sees nor what is told: for files that
// end at every offset round a full ring, and with reads that fail, come back short or at once,
// or a file that changes while it is read, a job with refill gives the result, the messages and
// the digest of one without, and leaves no read in flight.
TEST_F(ReadRingTest, RefillGivesWhatBatchesGive) {
  struct Row {
    const char* what;
    std::function<void(FakeFile&)> arrange;
  };
  const Row rows[] = {
      {"plain", [](FakeFile&) {}},
      {"reads completing at once", [](FakeFile& f) { f.completeAtOnce = true; }},
      {"short reads, one of them a refill",
       [](FakeFile& f) {
         f.shortReads = {1, 9};
       }},
      {"every read a single page", [](FakeFile& f) { f.readCap = 4096; }},
      {"a refill read refused", [](FakeFile& f) { f.failIssueAt = 9; }},
      {"a first-batch read refused", [](FakeFile& f) { f.failIssueAt = 3; }},
      {"a refill read failing", [](FakeFile& f) { f.failWaitAt = 10; }},
      {"a first-batch read failing", [](FakeFile& f) { f.failWaitAt = 2; }},
      {"file shrinks while read",
       [](FakeFile& f) {
         f.beforeIssue = [&f](int n) {
           if (n == 9) f.data.resize(f.data.size() / 2 + 3);
         };
       }},
      {"file grows while read",
       [](FakeFile& f) {
         f.beforeIssue = [&f](int n) {
           if (n == 9) f.data.resize(f.data.size() + 5000, 7);
         };
       }},
  };
  const uint64_t unit = kRequestGranule;  // small reads, eight in flight: quick rounds
  for (const uint64_t size :
       {8 * unit - 1, 8 * unit, 8 * unit + 1, 9 * unit - 1, 16 * unit, 20 * unit + 12345}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::to_string(size) + " " + r.what);
      std::basic_string<qvex::NChar> told[2], digest[2];
      bool ok[2];
      for (const bool refill : {false, true}) {
        FakeFile* file;
        auto job = MakeJob(&file, static_cast<uint32_t>(unit), 8);
        job->SetRefill(refill);
        file->data = Pattern(size);
        r.arrange(*file);
        report.Clear();
        ok[refill] = job->ReadAndHash(qvex::kInvalidFile, size, NT("f"));
        told[refill] = report.text;
        digest[refill] = Digest(*job);
        EXPECT_TRUE(file->inFlight.empty());
        for (const ReadSlot& s : job->Ring().Slots()) EXPECT_EQ(s.wanted, 0u);
      }
      EXPECT_EQ(ok[1], ok[0]);
      EXPECT_EQ(told[1], told[0]);
      if (ok[0]) {
        EXPECT_EQ(digest[1], digest[0]);
      }
    }
  }
}

TEST_F(ReadRingTest, VerboseLineShowsTheUnitAndSlots) {
  struct Row {
    uint64_t size;
    const qvex::NChar* line;
  };
  const Row rows[] = {{100, NT("  io_unit=32KB ovl=1\n")},
                      {1 << 20, NT("  io_unit=256KB ovl=4\n")},
                      {3 << 20, NT("  io_unit=512KB ovl=6\n")},
                      {10 << 20, NT("  io_unit=1024KB ovl=8\n")}};
  for (const Row& r : rows) {
    FakeFile* file;
    auto job = MakeJob(&file);
    job->SetVerbose(true);
    file->data = Pattern(r.size);
    report.Clear();
    ASSERT_TRUE(job->ReadAndHash(qvex::kInvalidFile, r.size, NT("f")));
    EXPECT_EQ(report.text, r.line);
    EXPECT_EQ(report.kinds, std::vector<LineKind>{LineKind::kVerbose});
  }
}

// Each failure: its message, a false result, untouched counters and no read left in flight.
TEST_F(ReadRingTest, FailuresAreReportedAndLeaveNoReadInFlight) {
  const uint64_t size = (5 << 20) + 100;  // 6 reads of 1 MiB (the last short), 6 slots
  struct Row {
    const char* what;
    std::function<void(FakeFile&)> arrange;
    const qvex::NChar* message;
  };
  const Row rows[] = {
      {"issue error", [](FakeFile& f) { f.failIssueAt = 3; }, NT("ReadFile err (5) in \"f\"\n")},
      {"wait error", [](FakeFile& f) { f.failWaitAt = 2; }, NT("ReadFileWait err (23) in \"f\"\n")},
      {"short read, then the file ends",
       [](FakeFile& f) {
         f.shortReads = {1};
         f.beforeIssue = [&f](int n) {
           if (n == 6) f.data.resize((1 << 20) + (1 << 19));  // the continuation of read 1
         };
       },
       NT("read size err (1572864 of 5242980) in \"f\"\n")},
      {"file grows before its last read",
       [](FakeFile& f) {
         f.beforeIssue = [&f](int n) {
           if (n == 5) f.data.resize(f.data.size() + 1000, 7);
         };
       },
       NT("read size err (5243980 of 5242980) in \"f\"\n")},
      {"file shrinks while read",
       [](FakeFile& f) {
         f.beforeIssue = [&f](int n) {
           if (n == 4) f.data.resize(3 << 20);
         };
       },
       NT("read size err (3145728 of 5242980) in \"f\"\n")},
  };
  for (const Row& r : rows) {
    FakeFile* file;
    auto job = MakeJob(&file);
    file->data = Pattern(size);
    r.arrange(*file);
    report.Clear();
    EXPECT_FALSE(job->ReadAndHash(qvex::kInvalidFile, size, NT("f"))) << r.what;
    EXPECT_EQ(report.text, r.message) << r.what;
    EXPECT_EQ(report.kinds, std::vector<LineKind>{LineKind::kFailure}) << r.what;
    EXPECT_EQ(job->FileCount(), 0u) << r.what;
    EXPECT_EQ(job->ByteCount(), 0u) << r.what;
    EXPECT_TRUE(file->inFlight.empty()) << r.what;
    for (const ReadSlot& s : job->Ring().Slots()) EXPECT_EQ(s.wanted, 0u) << r.what;
  }
}

// A read that delivers less than it asked for, before the end of the file, is continued in its
// own slot: the rest of its block is asked for at once, and the digest still sees every byte.
TEST_F(ReadRingTest, ShortReadsAreContinuedUntilTheBlockIsFull) {
  const uint64_t size = (10 << 20) + 12345;  // eleven reads, eight slots
  struct Row {
    const char* what;
    std::function<void(FakeFile&)> arrange;
  };
  const Row rows[] = {
      {"one short read", [](FakeFile& f) { f.shortReads = {1}; }},
      {"short last read", [](FakeFile& f) { f.shortReads = {10}; }},
      {"short twice in a row",
       [](FakeFile& f) {
         f.shortReads = {3, 11};
       }},
      {"short while completing at once",
       [](FakeFile& f) {
         f.completeAtOnce = true;
         f.shortReads = {2, 4};
       }},
      {"every read 4 KiB short of the unit", [](FakeFile& f) { f.readCap = (1 << 20) - 4096; }},
      {"every read a single page", [](FakeFile& f) { f.readCap = 4096; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    FakeFile* file;
    auto job = MakeJob(&file);
    file->data = Pattern(size);
    r.arrange(*file);
    report.Clear();
    ASSERT_TRUE(job->ReadAndHash(qvex::kInvalidFile, size, NT("f"))) << report.text;
    EXPECT_EQ(Digest(*job), Sha256Hex(file->data.data(), size));
    EXPECT_TRUE(file->inFlight.empty());
    // Every request, continuations included, stays inside its slot's buffer.
    for (const FakeFile::Read& r : file->reads) {
      const uint8_t* start = static_cast<uint8_t*>(r.buffer);
      const uint8_t* slot = job->Ring().Slots()[r.slot].buffer;
      EXPECT_GE(start, slot);
      EXPECT_LE(start + r.request, slot + kDefaultIoUnit);
      EXPECT_EQ(r.offset - (r.offset / kDefaultIoUnit) * kDefaultIoUnit,
                static_cast<uint64_t>(start - slot));
    }
  }
}

// A file whose size says nothing of its length (procfs, sysfs) is read until a read delivers
// nothing, whatever its reads deliver on the way.
TEST_F(ReadRingTest, ReadToEndTakesEveryByteAndTellsTheLength) {
  for (const uint64_t length : {0ull, 1ull, 4095ull, 32768ull, 1048576ull, 3145733ull}) {
    for (const bool shortReads : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + (shortReads ? " short reads" : ""));
      FakeFile* file;
      auto job = MakeJob(&file);
      file->data = Pattern(length);
      if (shortReads) file->shortReads = {0, 1, 3};
      uint64_t got = 12345;
      report.Clear();
      ASSERT_TRUE(job->ReadToEnd(qvex::kInvalidFile, NT("f"), &got)) << report.text;
      EXPECT_EQ(got, length);
      EXPECT_EQ(Digest(*job), Sha256Hex(file->data.data(), length));
      EXPECT_TRUE(file->inFlight.empty());
      for (const FakeFile::Read& r : file->reads) {
        EXPECT_LE(static_cast<uint8_t*>(r.buffer) + r.request,
                  job->Ring().Slots()[0].buffer + kDefaultIoUnit);
      }
    }
  }
}

TEST_F(ReadRingTest, ReadToEndReportsAFailingRead) {
  struct Row {
    std::function<void(FakeFile&)> arrange;
    const qvex::NChar* message;
  };
  const Row rows[] = {
      {[](FakeFile& f) { f.failIssueAt = 1; }, NT("ReadFile err (5) in \"f\"\n")},
      {[](FakeFile& f) { f.failWaitAt = 2; }, NT("ReadFileWait err (23) in \"f\"\n")},
  };
  for (const Row& r : rows) {
    FakeFile* file;
    auto job = MakeJob(&file);
    file->data = Pattern(5 << 20);
    r.arrange(*file);
    report.Clear();
    uint64_t got = 0;
    EXPECT_FALSE(job->ReadToEnd(qvex::kInvalidFile, NT("f"), &got));
    EXPECT_EQ(report.text, r.message);
    EXPECT_TRUE(file->inFlight.empty());
    EXPECT_EQ(job->Ring().Slots()[0].wanted, 0u);
  }
}

// A file of size 0 gets one read of the smallest size, so that content a size of 0 hides is
// never taken for an empty file.
TEST_F(ReadRingTest, AFileOfSizeZeroIsReadOnceToMakeSureItIsEmpty) {
  FakeFile* file;
  auto job = MakeJob(&file);
  job->SetVerbose(true);
  ASSERT_TRUE(job->ReadAndHash(qvex::kInvalidFile, 0, NT("f")));
  EXPECT_EQ(report.text, NT("")) << "no verbose line for an empty file";
  ASSERT_EQ(file->reads.size(), 1u);
  EXPECT_EQ(file->reads[0].offset, 0u);
  EXPECT_EQ(file->reads[0].request, kRequestGranule);
  EXPECT_EQ(Digest(*job), Sha256Hex(nullptr, 0));

  job->Hasher().Reset();
  file->data = Pattern(10);
  EXPECT_FALSE(job->ReadAndHash(qvex::kInvalidFile, 0, NT("f")));
  EXPECT_EQ(report.text, NT("read size err (10 of 0) in \"f\"\n"));
  EXPECT_TRUE(file->inFlight.empty());
}

TEST_F(ReadRingTest, IssueErrorCancelsWhatIsInFlight) {
  FakeFile* file;
  auto job = MakeJob(&file);
  file->data = Pattern(4 << 20);
  file->failIssueAt = 2;
  EXPECT_FALSE(job->ReadAndHash(qvex::kInvalidFile, file->data.size(), NT("f")));
  EXPECT_TRUE(file->cancelled);
  // Reads 0 and 1 were in flight and are still waited for before the ring returns.
  const std::vector<std::string> expected = {"I0", "I1", "W0", "W1"};
  EXPECT_EQ(file->events, expected);
}

TEST_F(ReadRingTest, ANewFileStartsFromAFreshDigest) {
  FakeFile* file;
  auto job = MakeJob(&file);
  file->data = Pattern(3 << 20);
  file->failWaitAt = 1;
  EXPECT_FALSE(job->ReadAndHash(qvex::kInvalidFile, file->data.size(), NT("f")));
  // The next file reuses the same slots and hasher after a reset.
  file->failWaitAt = -1;
  file->reads.clear();
  file->data = Pattern(1 << 20);
  job->Hasher().Reset();
  ASSERT_TRUE(job->ReadAndHash(qvex::kInvalidFile, file->data.size(), NT("f")));
  EXPECT_EQ(Digest(*job), Sha256Hex(file->data.data(), file->data.size()));
}

TEST(FileHasherSetupTest, RefusesSettingsTheRingCannotUse) {
  test::CapturingReporter report;
  struct Row {
    uint32_t ioUnit, ovl;
  };
  for (const Row& r : {Row{16384, 8}, Row{49152, 8}, Row{1 << 20, 0}, Row{1u << 31, 2}}) {
    TFileHasher job(report, 0, r.ioUnit, r.ovl);
    EXPECT_FALSE(job.Setup(std::make_unique<FakeFile>())) << r.ioUnit << " x " << r.ovl;
    EXPECT_TRUE(job.Ring().Slots().empty());
  }
  TFileHasher job(report, 0, 65536, 3);
  ASSERT_TRUE(job.Setup(std::make_unique<FakeFile>()));
  ASSERT_EQ(job.Ring().Slots().size(), 3u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(job.Ring().Block().base) % 4096, 0u);
  EXPECT_EQ(job.Ring().Slots()[2].buffer, job.Ring().Block().base + 2 * 65536);
}

}  // namespace
}  // namespace sumrix::hash
