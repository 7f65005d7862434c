// The walk over real directories: headers, order, recursion, links that loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "hash/tree_walk.h"

namespace sumrix::hash {
namespace {

namespace fs = std::filesystem;
using NString = std::basic_string<qvex::NChar>;

// A relative path written with "/" in the native spelling.
NString Native(const std::string& rel) {
  NString out;
  for (char c : rel) out += c == '/' ? qvex::kPathSep : static_cast<qvex::NChar>(c);
  return out;
}

class TreeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::MakeTempDir("sumrix-walk-");
    ASSERT_FALSE(root_.empty());
    job_ = std::make_unique<TFileHasher>(report_, kUseCache, kDefaultIoUnit, kDefaultOvl);
    job_->Hasher().Init(HashAlgo::md5);
    ASSERT_TRUE(job_->Setup());
    buffer_.reset(new qvex::NChar[kPathChars + 1]);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The root joined with `rel`, in the native spelling.
  NString At(const std::string& rel) const { return root_ + qvex::kPathSep + Native(rel); }

  void Write(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(At(rel)).parent_path());
    std::ofstream(fs::path(At(rel)), std::ios::binary) << content;
  }

  // A symbolic link at `rel` to `target`; false where this system or user cannot make one.
  bool Link(const std::string& target, const std::string& rel, bool directory) {
    std::error_code ec;
    if (directory) {
      fs::create_directory_symlink(fs::path(At(target)), fs::path(At(rel)), ec);
    } else {
      fs::create_symlink(fs::path(At(target)), fs::path(At(rel)), ec);
    }
    return !ec;
  }

  // Walks `pattern` (relative to the root) as the entry hands it over.
  bool Walk(TreeWalker& walker, const std::string& pattern) {
    const NString full = At(pattern);
    std::copy(full.begin(), full.end(), buffer_.get());
    buffer_[full.size()] = 0;
    return walker.WalkDir(buffer_.get(), static_cast<int32_t>(full.rfind(qvex::kPathSep) + 1), 0);
  }

  // The root joined with `rel`, in double quotes, as messages show a path. (Built by appending:
  // GCC 12 warns falsely of overlapping copies for a literal + string.)
  NString Quoted(const std::string& rel) const {
    NString quoted(1, NT('"'));
    quoted += At(rel);
    quoted += NT('"');
    return quoted;
  }

  // The header line of the directory at `rel` ("" for the root).
  NString Header(const std::string& rel) const {
    return (rel.empty() ? root_ : At(rel)) + qvex::kPathSep + NT(" :\n");
  }

  NString root_;
  test::CapturingReporter report_;  // what the job and the walkers printed
  NString& captured = report_.text;
  std::unique_ptr<TFileHasher> job_;
  std::unique_ptr<qvex::NChar[]> buffer_;
};

// The result line of a file holding "a", up to its name.
const NString kLineOfA = NT("  0cc175b9c0f1b6a831c399e269772661 <md5>: ");

TEST_F(TreeWalkTest, FilesFirstThenSubdirectoriesDepthFirst) {
  Write("a", "a");
  Write("s/t/deep", "a");
  Write("s/mid", "a");
  Write("u/last", "a");
  fs::create_directories(fs::path(At("empty/sub")));
  TreeWalker walker(*job_, report_, {true, true});
  ASSERT_TRUE(Walk(walker, "*"));

  // Directory order is the file system's; check each directory's block and the nesting.
  const auto at = [&](const NString& text) { return captured.find(text); };
  ASSERT_NE(at(Header("") + kLineOfA + NT("a\n")), NString::npos) << captured;
  ASSERT_NE(at(Header("s") + kLineOfA + NT("mid\n")), NString::npos) << captured;
  ASSERT_NE(at(Header("s/t") + kLineOfA + NT("deep\n")), NString::npos) << captured;
  ASSERT_NE(at(Header("u") + kLineOfA + NT("last\n")), NString::npos) << captured;
  EXPECT_LT(at(Header("s")), at(Header("s/t")));
  EXPECT_EQ(captured.find(NT("empty")), NString::npos) << "a directory without files has no header";
  EXPECT_EQ(job_->FileCount(), 4u);
}

TEST_F(TreeWalkTest, OneHeaderForConsecutiveFilesOfADirectoryAcrossCalls) {
  Write("d/x", "a");
  Write("d/y", "a");
  Write("e/z", "a");
  TreeWalker walker(*job_, report_, {false, true});
  for (const char* p : {"d/x", "d/y", "e/z", "d/x"}) ASSERT_TRUE(Walk(walker, p));
  EXPECT_EQ(captured, Header("d") + kLineOfA + NT("x\n") + kLineOfA + NT("y\n") + Header("e") +
                          kLineOfA + NT("z\n") + Header("d") + kLineOfA + NT("x\n"));
}

TEST_F(TreeWalkTest, WildcardsPickMatchingEntriesOnly) {
  Write("w/one.txt", "a");
  Write("w/two.txt", "a");
  Write("w/three.log", "a");
  Write("w/t.txt/inner", "a");  // a matching directory is walked in full with recursion
  TreeWalker walker(*job_, report_, {true, true});
  ASSERT_TRUE(Walk(walker, "w/t??.txt"));
  EXPECT_EQ(captured, Header("w") + kLineOfA + NT("two.txt\n"));
  captured.clear();
  ASSERT_TRUE(Walk(walker, "w/*.txt"));
  EXPECT_NE(captured.find(kLineOfA + NT("one.txt\n")), NString::npos);
  EXPECT_NE(captured.find(Header("w/t.txt") + kLineOfA + NT("inner\n")), NString::npos);
  EXPECT_EQ(captured.find(NT("three.log")), NString::npos);
}

TEST_F(TreeWalkTest, MissingPatternIsNotFound) {
  TreeWalker walker(*job_, report_, {true, true});
  EXPECT_FALSE(Walk(walker, "nosuch"));
  EXPECT_FALSE(Walk(walker, "nosuchdir/*"));
  EXPECT_FALSE(Walk(walker, "*.none"));
  const auto notFound = [&](const std::string& rel) { return Quoted(rel) + NT(" not found\n"); };
  EXPECT_EQ(captured, notFound("nosuch") + notFound("nosuchdir/*") + notFound("*.none"));
  buffer_[0] = 0;
  EXPECT_FALSE(walker.WalkDir(buffer_.get(), 0, 0));
}

// Output that fails ends the walk at once, with or without stop on failure: after the line that
// could not be written (the header, then the first result line) no file is opened or hashed and
// no subdirectory walked.
TEST_F(TreeWalkTest, StoppedReporterEndsTheWalk) {
  for (const char* file : {"o/a", "o/b", "o/c", "o/s/x", "o/t/y"}) Write(file, "a");
  for (bool stop : {true, false}) {
    for (size_t lines : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << (stop ? "stop" : "non-stop") << ", " << lines);
      report_.Clear();
      report_.stopAfter = lines;
      const uint64_t before = job_->FileCount();
      TreeWalker walker(*job_, report_, {true, stop});
      EXPECT_FALSE(Walk(walker, "o/*"));
      EXPECT_EQ(job_->FileCount() - before, lines - 1);
      EXPECT_EQ(report_.kinds.size(), lines) << captured;
    }
  }
}

// Symbolic links need a privilege on Windows; where they cannot be made, these are skipped.

// With stop on failure, a failing file ends the reading of its directory: the entries listed
// after it are neither hashed nor walked, while the subdirectories listed before it are still
// walked afterwards. The listing order is the file system's; it is read here the way the walk
// reads it, and the expectations follow it.
TEST_F(TreeWalkTest, FailingFileStopsItsDirectoryButNotTheSubdirectories) {
  for (const char* file : {"f/a", "f/b", "f/c", "f/d"}) Write(file, "a");
  for (const char* dir : {"f/s1", "f/s2", "f/s3", "f/s4"}) Write(std::string(dir) + "/inner", "a");
  if (!Link("nowhere", "f/dangling", false)) GTEST_SKIP() << "no symbolic links here";
  std::vector<std::string> listed;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(At("f")))) {
    listed.push_back(e.path().filename().string());
  }
  const auto failing = std::find(listed.begin(), listed.end(), "dangling");
  ASSERT_NE(failing, listed.end());

  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop on failure" : "non-stop");
    captured.clear();
    TreeWalker walker(*job_, report_, {true, stop});
    ASSERT_TRUE(Walk(walker, "f/*"));
    EXPECT_NE(captured.find(NT("Can't open \"dangling\" (2)\n")), NString::npos) << captured;
    for (auto entry = listed.begin(); entry != listed.end(); ++entry) {
      if (entry == failing) continue;
      // A file shows its result line, a subdirectory its header and its file's line.
      const bool isFile = entry->size() == 1;
      const NString shown = isFile ? kLineOfA + Native(*entry) + NT("\n")
                                   : Header("f/" + *entry) + kLineOfA + NT("inner\n");
      const bool expected = !stop || entry < failing;
      EXPECT_EQ(captured.find(shown) != NString::npos, expected) << *entry << "\n" << captured;
    }
  }
}

TEST_F(TreeWalkTest, LinkBackIntoAnAncestorIsReportedOnceAndNotWalked) {
  Write("l/a/file", "a");
  if (!Link("l", "l/a/up", true)) GTEST_SKIP() << "no symbolic links here";
  ASSERT_TRUE(Link("l/a", "l/a/self", true));
  ASSERT_TRUE(Link("l/a", "l/sideways", true));  // no loop: walked
  TreeWalker walker(*job_, report_, {true, true});
  ASSERT_TRUE(Walk(walker, "l/*"));
  for (const char* link : {"l/a/up/*", "l/a/self/*", "l/sideways/up/*", "l/sideways/self/*"}) {
    const NString msg = Quoted(link) + NT(" leads back into a parent directory, not walked\n");
    const size_t first = captured.find(msg);
    EXPECT_NE(first, NString::npos) << link << "\n" << captured;
    EXPECT_EQ(captured.find(msg, first + 1), NString::npos) << link;
  }
  EXPECT_NE(captured.find(Header("l/sideways")), NString::npos) << captured;
  EXPECT_EQ(job_->FileCount(), 2u);
}

}  // namespace
}  // namespace sumrix::hash
