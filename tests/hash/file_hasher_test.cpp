// HashFile on real files: what a digest that fails does to a file's line and to the counters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fixture.h"
#include "hash/digest/digest_engine_evp.h"
#include "hash/digest/hasher.h"
#include "hash/file_hasher.h"

namespace sumrix::hash {
namespace {

namespace fs = std::filesystem;
using NString = std::basic_string<qvex::NChar>;

// A real engine that fails at one chosen call: the n-th Start (the first is the hasher's Init),
// the n-th Update or the n-th Finish.
struct FailAt {
  int start = 0;
  int update = 0;
  int finish = 0;
};

class FailingEngine final : public DigestEngine {
 public:
  FailingEngine(std::unique_ptr<DigestEngine> real, FailAt at) : real_(std::move(real)), at_(at) {}
  bool Start() override { return ++starts_ != at_.start && real_->Start(); }
  bool Update(const void* data, size_t length) override {
    return ++updates_ != at_.update && real_->Update(data, length);
  }
  bool Finish(uint8_t* out) override { return ++finishes_ != at_.finish && real_->Finish(out); }

 private:
  std::unique_ptr<DigestEngine> real_;
  FailAt at_;
  int starts_ = 0, updates_ = 0, finishes_ = 0;
};

// Makes every engine made while it lives fail as `at` says; the libraries' own afterwards.
struct InjectedDigestFailure {
  explicit InjectedDigestFailure(FailAt at) {
    testing::SetEngineFactory([at](HashAlgo algo) -> std::unique_ptr<DigestEngine> {
      return std::make_unique<FailingEngine>(CreateEvpEngine(algo), at);
    });
  }
  ~InjectedDigestFailure() { testing::SetEngineFactory(nullptr); }
};

class FileHasherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::MakeTempDir("sumrix-hashfile-");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { fs::remove_all(root_); }

  // Writes `content` to the file `name` in the test's directory and returns its path.
  NString Write(const NString& name, const std::string& content) {
    const NString path = root_ + qvex::kPathSep + name;
    std::ofstream(fs::path(path), std::ios::binary) << content;
    return path;
  }

  // A job computing md5, its digest set up, reading through the cache unless told otherwise.
  std::unique_ptr<TFileHasher> MakeJob(uint32_t flags = kUseCache) {
    auto job = std::make_unique<TFileHasher>(report, flags, kDefaultIoUnit, kDefaultOvl);
    EXPECT_TRUE(job->Hasher().Init(HashAlgo::md5));
    EXPECT_TRUE(job->Setup());
    return job;
  }

  // HashFile on `path`, showing its name from the last separator on.
  static bool Hash(TFileHasher& job, const NString& path) {
    return job.HashFile(test::RefTo(path));
  }

  NString root_;
  test::CapturingReporter report;
};

// 200,000 bytes: with the defaults, four reads of 64 KiB, so that an Update can fail mid-file.
std::string Content() {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i) + ",";
  text.resize(200000);
  return text;
}

TEST_F(FileHasherTest, AFailingDigestGivesAMessageNoLineAndNoCount) {
  const NString good = Write(NT("a"), "a");
  const NString path = Write(NT("f"), Content());
  const NString lineOfA = NT("  0cc175b9c0f1b6a831c399e269772661 <md5>: a\n");
  struct Row {
    const char* what;
    FailAt at;
    const qvex::NChar* message;
  };
  // Each job hashes a good file first: its Init is the first Start, its one Update and Final the
  // first of theirs. The failing file's Reset is then the second Start.
  const Row rows[] = {
      {"reset", {2, 0, 0}, NT("Digest Reset err in \"f\"\n")},
      {"first update", {0, 2, 0}, NT("Digest Update err in \"f\"\n")},
      {"later update", {0, 4, 0}, NT("Digest Update err in \"f\"\n")},
      {"final", {0, 0, 2}, NT("Digest Final err in \"f\"\n")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    InjectedDigestFailure failure(r.at);
    auto job = MakeJob();
    ASSERT_TRUE(Hash(*job, good));
    report.Clear();
    EXPECT_FALSE(Hash(*job, path));
    EXPECT_EQ(report.text, r.message);
    EXPECT_EQ(report.kinds, std::vector<LineKind>{LineKind::kFailure});
    EXPECT_EQ(job->FileCount(), 1u);
    EXPECT_EQ(job->ByteCount(), 1u);
    for (const ReadSlot& s : job->Ring().Slots())
      EXPECT_EQ(s.wanted, 0u) << "a read left in flight";
    // The next file starts from a fresh digest.
    report.Clear();
    ASSERT_TRUE(Hash(*job, good));
    EXPECT_EQ(report.text, lineOfA);
  }
}

// An empty file is read once, which finds nothing (on Windows the read fails with end of file):
// its line shows the digest of empty input, and it is not counted.
TEST_F(FileHasherTest, AnEmptyFileShowsTheEmptyDigestAndIsNotCounted) {
  const NString path = Write(NT("empty"), "");
  for (const uint32_t flags : {0u, kUseCache}) {
    auto job = MakeJob(flags);
    report.Clear();
    ASSERT_TRUE(Hash(*job, path)) << report.text;
    EXPECT_EQ(report.text, NT("  d41d8cd98f00b204e9800998ecf8427e <md5>: empty\n"));
    EXPECT_EQ(job->FileCount(), 0u);
    EXPECT_EQ(job->ByteCount(), 0u);
  }
}

}  // namespace
}  // namespace sumrix::hash
