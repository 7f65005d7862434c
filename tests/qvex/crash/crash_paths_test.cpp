// Crash file paths: the folder joined with the file names in both path styles, bounded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvex/crash/crash_paths.h"

namespace qvex::crash {
namespace {

// The separator passed in is the only one recognised at the folder's end: it is added when missing
// and not doubled when present. That is why "C:/Temp/" joined with a backslash keeps its slash and
// gains a backslash as well.
TEST(CrashPathsTest, JoinsWithOneSeparatorWhateverTheFolderEndsWith) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* want;
  };
  const Case windows[] = {
      {L"C:\\Users\\u\\AppData\\Local\\Temp\\",
       L"C:\\Users\\u\\AppData\\Local\\Temp\\sumrix_exception.log"},
      {L"C:\\Temp", L"C:\\Temp\\sumrix_exception.log"},
      {L"C:\\", L"C:\\sumrix_exception.log"},
      {L"C:/Temp/", L"C:/Temp/\\sumrix_exception.log"},  // only a backslash counts on Windows
  };
  for (const Case& c : windows) {
    wchar_t out[260];
    // The capacity counts characters, not bytes, so a wide buffer passes 260 and not its sizeof.
    EXPECT_TRUE(JoinCrashPath(out, 260, c.folder, L"sumrix_exception.log", L'\\'));
    EXPECT_EQ(std::wstring(out), c.want);
  }
  char out[64];
  EXPECT_TRUE(JoinCrashPath(out, sizeof out, "/tmp/sumrix-1000/", "sumrix_exception.dmp", '/'));
  EXPECT_STREQ(out, "/tmp/sumrix-1000/sumrix_exception.dmp");
  EXPECT_TRUE(JoinCrashPath(out, sizeof out, "/tmp/sumrix-1000", "sumrix_exception.dmp", '/'));
  EXPECT_STREQ(out, "/tmp/sumrix-1000/sumrix_exception.dmp");
}

TEST(CrashPathsTest, RefusesWhatDoesNotFitAndAnEmptyFolder) {
  const std::string folder = "/var/tmp/sumrix-1000/";
  const std::string whole = folder + "sumrix_exception.log";
  char out[128];
  // The folder has 21 characters and the name 20, so 42 is the smallest capacity that also holds
  // the terminator.
  const auto exact = static_cast<int32_t>(whole.size() + 1);
  EXPECT_TRUE(JoinCrashPath(out, exact, folder.c_str(), "sumrix_exception.log", '/'));
  EXPECT_EQ(out, whole);
  // Filling the buffer first means that the empty string found after the refusal was written by
  // the call and is not a leftover.
  std::memset(out, 'x', sizeof out);
  EXPECT_FALSE(JoinCrashPath(out, exact - 1, folder.c_str(), "sumrix_exception.log", '/'));
  EXPECT_STREQ(out, "");
  // Without its trailing separator the folder needs the same room.
  EXPECT_TRUE(JoinCrashPath(out, exact, "/var/tmp/sumrix-1000", "sumrix_exception.log", '/'));
  EXPECT_EQ(out, whole);
  // The added separator counts as well: 20 + 1 + 20 characters and the terminator need 42, and 41
  // is refused.
  EXPECT_FALSE(JoinCrashPath(out, exact - 1, "/var/tmp/sumrix-1000", "sumrix_exception.log", '/'));
  EXPECT_FALSE(JoinCrashPath(out, sizeof out, "", "sumrix_exception.log", '/'));
  EXPECT_FALSE(JoinCrashPath(out, sizeof out, static_cast<const char*>(nullptr), "x", '/'));
  // With no capacity there is not even room for a terminator, so only the return value is checked.
  EXPECT_FALSE(JoinCrashPath(out, 0, "/tmp", "x", '/'));
}

TEST(CrashPathsTest, PosixCrashFolderUnderTmpdirOrTmp) {
  struct Case {
    const char* tmpdir;
    const char* want;
  };
  // Trailing slashes are dropped before "/sumrix-1000/" is appended, so "/" ends up as
  // "/sumrix-1000/" and not with two slashes in front. An unset, empty or relative value falls
  // back to /tmp.
  const Case cases[] = {
      {"/var/tmp", "/var/tmp/sumrix-1000/"},
      {"/var/tmp//", "/var/tmp/sumrix-1000/"},
      {"/", "/sumrix-1000/"},
      {nullptr, "/tmp/sumrix-1000/"},
      {"", "/tmp/sumrix-1000/"},
      {"relative/dir", "/tmp/sumrix-1000/"},
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_TRUE(FormatPosixCrashFolder(out, sizeof out, c.tmpdir, 1000));
    EXPECT_STREQ(out, c.want) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
  char out[32];
  // The largest 32-bit id gives the longest number, ten digits: the path has 23 characters and
  // needs 24 with its terminator.
  EXPECT_TRUE(FormatPosixCrashFolder(out, 24, "/tmp", 4294967295u));
  EXPECT_STREQ(out, "/tmp/sumrix-4294967295/");
  // One character less is refused, and the path left in out by the call above must be gone.
  EXPECT_FALSE(FormatPosixCrashFolder(out, 23, "/tmp", 4294967295u));
  EXPECT_STREQ(out, "");
}

TEST(CrashPathsTest, NetworkModulePaths) {
  struct Case {
    const wchar_t* path;
    bool network;
  };
  // Drive R: is a network drive here; every other drive is local.
  const auto remoteR = [](const wchar_t* root) { return std::wstring(root) == L"R:\\"; };
  // A path starting with two backslashes counts as network without regard to the drive. Otherwise
  // the callback decides, and it must be given exactly the root "R:\", since this fake answers
  // false to anything else. "R:tools" has no such root and counts as local although R: is remote.
  const Case cases[] = {
      {L"\\\\server\\share\\sumrix.exe", true},
      {L"\\\\?\\C:\\tools\\sumrix.exe", true},  // two backslashes, whatever follows
      {L"\\\\", true},
      {L"R:\\tools\\sumrix.exe", true},
      {L"C:\\tools\\sumrix.exe", false},
      {L"R:tools\\sumrix.exe", false},  // no root after the drive
      {L"\\tools\\sumrix.exe", false},
      {L"sumrix.exe", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNetworkModulePath(c.path, remoteR), c.network) << c.path;
  }
}

}  // namespace
}  // namespace qvex::crash
