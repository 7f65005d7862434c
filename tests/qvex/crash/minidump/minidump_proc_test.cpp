// Readers of the /proc texts behind the Linux minidump.
#include "qvex/crash/minidump/minidump_proc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qvex::crash {
namespace {

// Feeds literal texts shaped like /proc files to the parsers and checks the values they return.
// Only the maps reader keeps a place between calls: the caller holds `pos`, and one call after
// another moves it through the text, so the checks in the maps test must follow the order of its
// lines. The stat, syscall and boot time parsers take a pointer and a size and finish in one call,
// while the kernel release parser takes a terminated string. A text that can't be read gives
// false, or 0 for the boot time.
TEST(MapsTest, ReadsEveryKindOfLineAndSkipsBrokenOnes) {
  const std::string text =
      "55d0c0a00000-55d0c0a02000 r--p 00000000 fd:01 2838574                    /usr/bin/probe\n"
      "55d0c0a02000-55d0c0a05000 r-xp 00002000 fd:01 2838574   /usr/bin/probe\n"
      "7f1200000000-7f1200021000 rw-p 00000000 00:00 0 \n"
      "not a maps line\n"
      "7f1300000000-7f1300001000 rw-s 00001000 103:02 77 /tmp/a b (deleted)\n"
      "7ffd1a2b3000-7ffd1a2d4000 rw-p 00000000 00:00 0                          [stack]\n"
      "ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]";
  // Six is the number of entries the calls below return and also the number of feeds: seven lines,
  // one of them broken and the last without a feed.
  ASSERT_EQ(CountLines(text.data(), text.size()), 6u);
  size_t pos = 0;
  MapsEntry e;
  ASSERT_TRUE(NextMapsEntry(text.data(), text.size(), &pos, &e));
  EXPECT_EQ(e.start, 0x55d0c0a00000u);
  EXPECT_EQ(e.end, 0x55d0c0a02000u);
  EXPECT_TRUE(e.read && !e.write && !e.execute && !e.shared);
  EXPECT_EQ(e.inode, 2838574u);
  // Both halves of the device are hexadecimal, with the major number above 20 bits of minor: fd:01
  // becomes 0xFD00001. The inode is decimal.
  EXPECT_EQ(e.device, (0xfdu << 20) | 1u);
  EXPECT_EQ(std::string(e.path, e.pathSize), "/usr/bin/probe");

  ASSERT_TRUE(NextMapsEntry(text.data(), text.size(), &pos, &e));
  EXPECT_EQ(e.offset, 0x2000u);
  EXPECT_TRUE(e.execute);

  ASSERT_TRUE(NextMapsEntry(text.data(), text.size(), &pos, &e));
  EXPECT_EQ(e.inode, 0u);
  // The line ends in a blank after the inode, which must give an empty path and not a path of one
  // blank.
  EXPECT_EQ(e.pathSize, 0u);
  EXPECT_TRUE(e.read && e.write);

  ASSERT_TRUE(NextMapsEntry(text.data(), text.size(), &pos, &e));  // the broken line is skipped
  EXPECT_TRUE(e.shared);
  EXPECT_EQ(e.device, (0x103u << 20) | 2u);
  // Blanks inside the path and the kernel's "(deleted)" suffix stay part of it.
  EXPECT_EQ(std::string(e.path, e.pathSize), "/tmp/a b (deleted)");

  ASSERT_TRUE(NextMapsEntry(text.data(), text.size(), &pos, &e));
  EXPECT_EQ(std::string(e.path, e.pathSize), "[stack]");

  ASSERT_TRUE(NextMapsEntry(text.data(), text.size(), &pos, &e));  // the last line has no feed
  EXPECT_EQ(e.start, 0xffffffffff600000u);
  EXPECT_FALSE(e.read);
  EXPECT_EQ(std::string(e.path, e.pathSize), "[vsyscall]");
  EXPECT_FALSE(NextMapsEntry(text.data(), text.size(), &pos, &e));
}

TEST(StatTest, CountsFieldsFromTheLastParenthesis) {
  // A command name may hold blanks and parentheses.
  const std::string text =
      "4242 (a) b (c) S 1 4242 4242 0 -1 4194560 100 0 0 0 17 5 0 0 20 0 3 0 123456 10000 200 "
      "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
  uint64_t user = 0, kernel = 0, start = 0;
  ASSERT_TRUE(ParseStatTimes(text.data(), text.size(), &user, &kernel, &start));
  // Counted after the last parenthesis, with the state S as field 1, user time is field 12, kernel
  // time 13 and start time 20. Counting from the first parenthesis would shift this by two and
  // read 0 here.
  EXPECT_EQ(user, 17u);
  EXPECT_EQ(kernel, 5u);
  EXPECT_EQ(start, 123456u);
  // Ends just before the user time, so even the first wanted field is absent.
  const std::string cut = "4242 (x) S 1 4242 4242 0 -1 4194560 100 0 0 0";
  EXPECT_FALSE(ParseStatTimes(cut.data(), cut.size(), &user, &kernel, &start));
  EXPECT_FALSE(ParseStatTimes("", 0, &user, &kernel, &start));
}

TEST(SyscallTest, TakesTheLastTwoFieldsOfABlockedThread) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t sp, pc;
  };
  // The stack pointer and program counter come last in both shapes: after a call number and six
  // arguments, or right after -1 when the thread blocks outside a system call.
  const Case cases[] = {
      {"202 0x7f00aa 0x80 0x2 0x0 0x0 0x0 0x7ffc10 0x7f2233\n", true, 0x7ffc10, 0x7f2233},
      {"-1 0x7ffc20 0x401000\n", true, 0x7ffc20, 0x401000},
      {"running\n", false, 0, 0},
      {"0x1 0x2", false, 0, 0},  // too few fields
      {"", false, 0, 0},
      {"7 0x0 0x0\n", false, 0, 0},  // no registers to show
  };
  for (const Case& c : cases) {
    uint64_t sp = 0, pc = 0;
    EXPECT_EQ(ParseSyscallRegisters(c.text, std::strlen(c.text), &sp, &pc), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(sp, c.sp) << c.text;
      EXPECT_EQ(pc, c.pc) << c.text;
    }
  }
}

TEST(BootTimeTest, FindsTheBtimeLine) {
  const std::string text = "cpu  1 2 3\nintr 5 btime 9\nctxt 77\nbtime 1700000000\nprocesses 5\n";
  // The "btime 9" inside the intr line must not match: the word counts only at the start of a
  // line.
  EXPECT_EQ(ParseBootTime(text.data(), text.size()), 1700000000u);
  EXPECT_EQ(ParseBootTime("cpu 1\n", 6), 0u);
}

TEST(KernelReleaseTest, ReadsTheLeadingNumbers) {
  struct Case {
    const char* release;
    bool ok;
    uint32_t major, minor, patch;
  };
  // Two numbers are the minimum, a missing patch reads as 0, a fourth number is ignored, and a
  // number too large for 32 bits is held at UINT32_MAX.
  const Case cases[] = {
      {"6.1.0-18-amd64", true, 6, 1, 0},
      {"6.18.44-fc-v1607", true, 6, 18, 44},
      {"5.15.153.1-microsoft-standard-WSL2", true, 5, 15, 153},
      {"6.8-rc1", true, 6, 8, 0},
      {"6.1", true, 6, 1, 0},
      {"4.19.0+", true, 4, 19, 0},
      {"99999999999.1.2", true, UINT32_MAX, 1, 2},
      {"6", false, 0, 0, 0},
      {"linux-6.1", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting at 9 shows that a refused release still sets all three outputs to 0, even for "6",
    // where a major number could be read.
    uint32_t major = 9, minor = 9, patch = 9;
    EXPECT_EQ(ParseKernelRelease(c.release, &major, &minor, &patch), c.ok) << c.release;
    EXPECT_EQ(major, c.major) << c.release;
    EXPECT_EQ(minor, c.minor) << c.release;
    EXPECT_EQ(patch, c.patch) << c.release;
  }
}

}  // namespace
}  // namespace qvex::crash
