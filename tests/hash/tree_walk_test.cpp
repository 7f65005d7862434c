// The walk over real directories: headers, order, recursion, links that loop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/console_writer.h"
#include "hash/tree_walk.h"

namespace sumrix::hash {
namespace {

namespace fs = std::filesystem;

std::string captured;
void Capture(const char* text, size_t length) { captured.append(text, length); }

class TreeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sumrix-walk-XXXXXX";
    root_ = mkdtemp(tmpl);
    captured.clear();
    previousSink_ = app::SetConsoleSink(Capture);
    job_ = std::make_unique<TFileHasher>(kUseCache, kDefaultIoUnit, kDefaultOvl);
    job_->hasher.Init(HashAlgo::md5);
    ASSERT_TRUE(job_->Setup());
    buffer_.reset(new char[kPathChars + 1]);
  }
  void TearDown() override {
    app::SetConsoleSink(previousSink_);
    fs::remove_all(root_);
  }

  void Write(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << content;
  }

  // Walks `pattern` (relative to the root) as the entry hands it over.
  bool Walk(TreeWalker& walker, const std::string& pattern) {
    const std::string full = root_ + "/" + pattern;
    std::copy(full.begin(), full.end(), buffer_.get());
    buffer_[full.size()] = 0;
    return walker.WalkDir(buffer_.get(), static_cast<int32_t>(full.rfind('/') + 1), 0);
  }

  std::string root_;
  std::unique_ptr<TFileHasher> job_;
  std::unique_ptr<char[]> buffer_;
  app::ConsoleSink previousSink_ = nullptr;
};

constexpr const char* kMd5OfA = "0cc175b9c0f1b6a831c399e269772661";

TEST_F(TreeWalkTest, FilesFirstThenSubdirectoriesDepthFirst) {
  Write("a", "a");
  Write("s/t/deep", "a");
  Write("s/mid", "a");
  Write("u/last", "a");
  fs::create_directories(root_ + "/empty/sub");
  TreeWalker walker(*job_, {true, true});
  ASSERT_TRUE(Walk(walker, "*"));

  // Directory order is the file system's; check each directory's block and the nesting.
  const std::string line = std::string("  ") + kMd5OfA + " <md5>: ";
  const auto at = [&](const std::string& text) { return captured.find(text); };
  ASSERT_NE(at(root_ + "/ :\n" + line + "a\n"), std::string::npos) << captured;
  ASSERT_NE(at(root_ + "/s/ :\n" + line + "mid\n"), std::string::npos) << captured;
  ASSERT_NE(at(root_ + "/s/t/ :\n" + line + "deep\n"), std::string::npos) << captured;
  ASSERT_NE(at(root_ + "/u/ :\n" + line + "last\n"), std::string::npos) << captured;
  EXPECT_LT(at(root_ + "/s/ :"), at(root_ + "/s/t/ :"));
  EXPECT_EQ(captured.find("empty"), std::string::npos) << "a directory without files has no header";
  EXPECT_EQ(job_->fileCount, 4u);
}

TEST_F(TreeWalkTest, OneHeaderForConsecutiveFilesOfADirectoryAcrossCalls) {
  Write("d/x", "a");
  Write("d/y", "a");
  Write("e/z", "a");
  TreeWalker walker(*job_, {false, true});
  for (const char* p : {"d/x", "d/y", "e/z", "d/x"}) ASSERT_TRUE(Walk(walker, p));
  const std::string line = std::string("  ") + kMd5OfA + " <md5>: ";
  EXPECT_EQ(captured, root_ + "/d/ :\n" + line + "x\n" + line + "y\n" + root_ + "/e/ :\n" + line +
                          "z\n" + root_ + "/d/ :\n" + line + "x\n");
}

TEST_F(TreeWalkTest, WildcardsPickMatchingEntriesOnly) {
  Write("w/one.txt", "a");
  Write("w/two.txt", "a");
  Write("w/three.log", "a");
  Write("w/t.txt/inner", "a");  // a matching directory is walked in full with recursion
  TreeWalker walker(*job_, {true, true});
  ASSERT_TRUE(Walk(walker, "w/t??.txt"));
  const std::string line = std::string("  ") + kMd5OfA + " <md5>: ";
  EXPECT_EQ(captured, root_ + "/w/ :\n" + line + "two.txt\n");
  captured.clear();
  ASSERT_TRUE(Walk(walker, "w/*.txt"));
  EXPECT_NE(captured.find(line + "one.txt\n"), std::string::npos);
  EXPECT_NE(captured.find(root_ + "/w/t.txt/ :\n" + line + "inner\n"), std::string::npos);
  EXPECT_EQ(captured.find("three.log"), std::string::npos);
}

TEST_F(TreeWalkTest, MissingPatternIsNotFound) {
  TreeWalker walker(*job_, {true, true});
  EXPECT_FALSE(Walk(walker, "nosuch"));
  EXPECT_FALSE(Walk(walker, "nosuchdir/*"));
  EXPECT_FALSE(Walk(walker, "*.none"));
  EXPECT_EQ(captured, "\"" + root_ + "/nosuch\" not found\n\"" + root_ +
                          "/nosuchdir/*\" not found\n\"" + root_ + "/*.none\" not found\n");
  buffer_[0] = 0;
  EXPECT_FALSE(walker.WalkDir(buffer_.get(), 0, 0));
}

TEST_F(TreeWalkTest, FailingFileStopsItsDirectoryButNotTheSubdirectories) {
  Write("f/sub/inner", "a");
  fs::create_symlink(root_ + "/nowhere", root_ + "/f/dangling");
  for (bool stop : {true, false}) {
    captured.clear();
    TreeWalker walker(*job_, {true, stop});
    ASSERT_TRUE(Walk(walker, "f/*"));
    EXPECT_NE(captured.find("Can't open \"dangling\" (2)\n"), std::string::npos) << captured;
    // With stop on failure, whether "sub" was listed before the failure is the file system's
    // choice; without it, nothing shortens the walk.
    if (!stop) {
      EXPECT_NE(captured.find("inner\n"), std::string::npos) << captured;
    }
  }
}

TEST_F(TreeWalkTest, LinkBackIntoAnAncestorIsReportedOnceAndNotWalked) {
  Write("l/a/file", "a");
  fs::create_directory_symlink(root_ + "/l", root_ + "/l/a/up");
  fs::create_directory_symlink(root_ + "/l/a", root_ + "/l/a/self");
  fs::create_directory_symlink(root_ + "/l/a", root_ + "/l/sideways");  // no loop: walked
  TreeWalker walker(*job_, {true, true});
  ASSERT_TRUE(Walk(walker, "l/*"));
  for (const char* link : {"/l/a/up/*", "/l/a/self/*", "/l/sideways/up/*", "/l/sideways/self/*"}) {
    const std::string msg = "\"" + root_ + link + "\" leads back into a parent directory, not walked\n";
    const size_t first = captured.find(msg);
    EXPECT_NE(first, std::string::npos) << link << "\n" << captured;
    EXPECT_EQ(captured.find(msg, first + 1), std::string::npos) << link;
  }
  EXPECT_NE(captured.find(root_ + "/l/sideways/ :\n"), std::string::npos) << captured;
  EXPECT_EQ(job_->fileCount, 2u);
}

}  // namespace
}  // namespace sumrix::hash
