// Opens on threads of their own against real files: each place ends with its own file or its own
// error whatever the order of the waits, an open no thread took is made by the wait, and no file
// outlives the threads.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qvex/open_threads.h"
#include "qvex/sys_error.h"

namespace qvex {
namespace {

namespace fs = std::filesystem;
using NString = std::basic_string<NChar>;

// True while this process holds `path` open: on Windows a file opened to be read with no sharing
// for writers refuses a writer; elsewhere one of the process's descriptors names it.
bool HeldOpen(const NString& path) {
#if defined(_WIN32)
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
#else
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return false;
  const NString wanted = fs::canonical(path).native();  // as the system names it
  bool held = false;
  while (dirent* e = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && NString(target, static_cast<size_t>(n)) == wanted) held = true;
  }
  closedir(fds);
  return held;
#endif
}

class OpenThreadsTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  // Files of 1, 2, 3 ... bytes, so that a file's size tells which one a handle opened.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / "sumrix-opens-";
    dir_ += std::to_string(std::random_device{}());
    ASSERT_TRUE(fs::create_directory(dir_));
    for (int i = 1; i <= 6; ++i) {
      const char name[] = {'f', static_cast<char>('0' + i), 0};
      const fs::path p = dir_ / name;
      std::ofstream(p, std::ios::binary) << std::string(static_cast<size_t>(i), 'x');
      paths_.push_back(p.native());
    }
    missing_ = (dir_ / "gone").native();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static FileRef Ref(const NString& path) { return FileRef{kInvalidFile, path.c_str(), 0}; }

  // The size of the file `file` opened, or 0 when it has none to tell.
  static uint64_t SizeOf(FileHandle file) {
    uint64_t size = 0;
    bool toEnd = false;
    return GetFileSize64(file, true, &size, &toEnd) ? size : 0;
  }

  // True once the open in `place` has ended on its thread, within a few seconds.
  static bool EndsSoon(OpenThreads& opens, uint32_t place) {
    for (int tries = 0; tries < 1000 && !opens.Ended(place); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return opens.Ended(place);
  }

  fs::path dir_;
  std::vector<NString> paths_;
  NString missing_;
};

// The parameter is the most threads the opens may have: none means each wait makes its own open.
TEST_P(OpenThreadsTest, EachPlaceEndsWithItsOwnFileOrErrorInAnyOrder) {
  OpenThreads opens(GetParam());
  // Places 0-5 open f1-f6 (every other one bypassing the cache), place 9 a name that is gone.
  for (uint32_t place = 0; place < 6; ++place) {
    ASSERT_TRUE(opens.Issue(place, Ref(paths_[place]), place % 2 == 1)) << place;
  }
  ASSERT_TRUE(opens.Issue(9, Ref(missing_), true));
  EXPECT_FALSE(opens.Issue(3, Ref(paths_[0]), true)) << "a place holds one open at a time";
  EXPECT_FALSE(opens.Issue(kOpenPlaces, Ref(paths_[0]), true)) << "no such place";
  if (GetParam() == 0) {
    EXPECT_FALSE(opens.Ended(4)) << "no thread makes it: it waits for its wait";
  } else {
    // Failed on a thread, so its error must be carried over to the thread that waits.
    ASSERT_TRUE(EndsSoon(opens, 9));
  }
  EXPECT_TRUE(opens.Ended(20)) << "a place with no open";

  for (const uint32_t place : {9u, 4u, 0u, 5u, 2u, 1u, 3u}) {
    SetLastSysError(0);
    bool cached = false;
    const FileHandle file = opens.Wait(place, &cached);
    EXPECT_TRUE(opens.Ended(place));
    if (place == 9) {
      EXPECT_EQ(file, kInvalidFile);
      EXPECT_TRUE(IsNotFoundError(LastSysError())) << LastSysError();
      continue;
    }
    ASSERT_NE(file, kInvalidFile) << place << ": " << LastSysError();
    EXPECT_EQ(SizeOf(file), place + 1u) << place;
    if (place % 2 == 1) {
      EXPECT_TRUE(cached) << place;
    }
    CloseFile(file);
  }
  bool cached = false;
  SetLastSysError(0);
  EXPECT_EQ(opens.Wait(0, &cached), kInvalidFile) << "the open was waited for already";
  EXPECT_EQ(LastSysError(), InvalidArgumentError());
  ASSERT_TRUE(opens.Issue(0, Ref(paths_[5]), true)) << "a place is free once waited for";
  EXPECT_EQ(SizeOf(opens.Wait(0, &cached)), 6u);
}

// The job may drop its queue with opens in flight: whatever the threads opened goes with them.
TEST_P(OpenThreadsTest, OpensNeverWaitedForLeaveNoFileOpen) {
  {
    OpenThreads opens(GetParam());
    for (uint32_t place = 0; place < 4; ++place) {
      ASSERT_TRUE(opens.Issue(place, Ref(paths_[place]), true));
    }
    if (GetParam() > 0) {
      ASSERT_TRUE(EndsSoon(opens, 0));
      EXPECT_TRUE(HeldOpen(paths_[0])) << "the check sees an open file";
    }
  }
  for (uint32_t place = 0; place < 4; ++place) EXPECT_FALSE(HeldOpen(paths_[place])) << place;
}

INSTANTIATE_TEST_SUITE_P(Threads, OpenThreadsTest, ::testing::Values(0u, 1u, 4u));

TEST(OpenThreadsStarts, NoThreadToStartMeansTheCallerOpens) {
  testing::FailOpenThreadStarts(true);
  const FileRef any{kInvalidFile, NT("x"), 0};
  {
    OpenThreads opens(4);
    EXPECT_FALSE(opens.Issue(0, any, true));
    EXPECT_TRUE(opens.Ended(0));
    OpenThreads none(0);
    EXPECT_TRUE(none.Issue(0, any, true)) << "wanting no thread is no failure";
  }
  testing::FailOpenThreadStarts(false);
}

}  // namespace
}  // namespace qvex
