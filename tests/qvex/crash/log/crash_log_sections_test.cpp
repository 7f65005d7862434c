// The crash log's header, register, stack and register-memory sections in both layouts, over a
// fake address space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_memory.h"
#include "qvex/crash/log/crash_log_sections.h"

namespace qvex::crash {
namespace {

// text writes into the storage of the same object, so a Buffer has to outlive every use of its
// text. str() copies by length and does not look for a terminating zero.
struct Buffer {
  char storage[kCrashTextBytes];
  SafeText text{storage, sizeof storage};
  std::string str() const { return std::string(text.data(), text.length()); }
};

// Keeps each Write as its own element, so the tests can count the blocks and see which one came
// before the heading.
class StringSink : public LogSink {
 public:
  void Write(const char* text, int32_t length) override { writes.emplace_back(text, length); }
  std::vector<std::string> writes;
};

HeaderFacts SampleFacts() {
  HeaderFacts f;
  f.title = "Sumrix ver1.2.3";
  f.crashTime = {2024, 6, 21, 9, 5, 7};
  f.startTime = {2024, 6, 21, 9, 4, 59};
  f.osText = "0a/00/4aa5/00/00/100";
  f.moduleBase = 0x00400000;
  f.exeTime = {2024, 6, 20, 23, 8, 28};
  f.exeSize = 1234567;
  f.buildDate = "2024/06/20 23:08:28";
  f.fingerprint = "00";
  return f;
}

TEST(HeaderSectionTest, LabelsValuesAndPointerWidthPerLayout) {
  Buffer b32, b64;
  FormatHeaderSection(b32.text, SampleFacts(), kLayout32);
  EXPECT_EQ(b32.str(),
            "------ Sumrix ver1.2.3 -----\r\n"
            " Date        : 2024/06/21 09:05:07\r\n"
            " Start       : 2024/06/21 09:04:59\r\n"
            " OS Infos    : 0a/00/4aa5/00/00/100\r\n"
            " Mod Addr    : 00400000\r\n"
            " Mod Date    : 2024/06/20 23:08:28\r\n"
            " Mod Size    : 1234567\r\n"
            " Build Date  : 2024/06/20 23:08:28\r\n"
            " Hash        : 00\r\n");
  HeaderFacts f = SampleFacts();
  // A base above 4 GiB shows that the 64-bit layout prints all sixteen digits, where the 32-bit
  // one prints eight.
  f.moduleBase = 0x00007FF6C2A00000;
  f.fingerprint = "78af5f94892f3950";
  FormatHeaderSection(b64.text, f, kLayout64);
  EXPECT_NE(b64.str().find(" Mod Addr    : 00007FF6C2A00000\r\n"), std::string::npos);
  EXPECT_NE(b64.str().find(" Hash        : 78af5f94892f3950\r\n"), std::string::npos);
}

TEST(HeaderSectionTest, LongTextsAreCutAndTheSizeIsSigned) {
  HeaderFacts f = SampleFacts();
  const std::string title(130, 'T'), os(120, 'o');
  f.title = title.c_str();
  f.osText = os.c_str();
  // The size is unsigned here but printed as a signed 32-bit number, so 0x80000000 appears as
  // -2147483648.
  f.exeSize = 0x80000000u;
  f.crashTime = {};  // an all-zero time still prints in the layout
  Buffer b;
  FormatHeaderSection(b.text, f, kLayout32);
  // "------ " is 7 characters, the title is cut from 130 to 100, and " -----" with its line end is
  // 8.
  EXPECT_EQ(b.str().substr(0, 7 + 100 + 8), "------ " + std::string(100, 'T') + " -----\r\n");
  EXPECT_NE(b.str().find(" OS Infos    : " + std::string(100, 'o') + "\r\n"), std::string::npos);
  EXPECT_NE(b.str().find(" Mod Size    : -2147483648\r\n"), std::string::npos);
  EXPECT_NE(b.str().find(" Date        : 0/00/00 00:00:00\r\n"), std::string::npos);
  EXPECT_LT(b.text.length(), 600);  // far from the buffer's size, whatever the texts
}

LogRegisters SampleRegisters() {
  LogRegisters r;
  for (int32_t i = 0; i < kRegisterCount; ++i) {
    // Gives each register a different high and low half, so a swapped register or a wrongly chosen
    // half shows. For i = 0 the value is 0x1111111100000010. For i = 15 the product passes 64 bits
    // and wraps, which leaves 0x1111111000000100, the last value of the R12 - R15 line.
    r.gp[i] = 0x1111111100000000ull * (i + 1) + 0x10 * (i + 1);
  }
  r.ip = 0x00007FF6C2A01A2Cull;
  return r;
}

// The digits' case differs within the section: code and address print in upper case, the registers
// in lower case, as the 64-bit test below shows with its letters.
TEST(RegisterSectionTest, ThirtyTwoBitLayoutShowsTheLowHalvesOfEightRegisters) {
  Buffer b;
  FormatRegisterSection(b.text, 0xC0000005, 0x00401A2C, SampleRegisters(), kLayout32);
  EXPECT_EQ(b.str(),
            " Code/Addr   : C0000005 / 00401A2C\r\n"
            " AX/BX/CX/DX : 00000010 / 00000020 / 00000030 / 00000040\r\n"
            " SI/DI/BP/SP : 00000050 / 00000060 / 00000070 / 00000080\r\n"
            "----- pre stack info ---\r\n");
}

TEST(RegisterSectionTest, SixtyFourBitLayoutShowsSixteenRegisters) {
  Buffer b;
  FormatRegisterSection(b.text, 0x80000003, 0x00007FF6C2A01A2Cull, SampleRegisters(), kLayout64);
  EXPECT_EQ(b.str(),
            " Code/Addr   : 80000003 / 00007FF6C2A01A2C\r\n"
            " AX/BX/CX/DX : 1111111100000010 / 2222222200000020 / 3333333300000030 / "
            "4444444400000040\r\n"
            " SI/DI/BP/SP : 5555555500000050 / 6666666600000060 / 7777777700000070 / "
            "8888888800000080\r\n"
            " R8 - R11    : 9999999900000090 / aaaaaaaa000000a0 / bbbbbbbb000000b0 / "
            "cccccccc000000c0\r\n"
            " R12 - R15   : dddddddd000000d0 / eeeeeeee000000e0 / ffffffff000000f0 / "
            "1111111000000100\r\n"
            "----- pre stack info ---\r\n");
}

constexpr uint64_t kSp = 0x7FFE0000;

TEST(StackSectionsTest, BlockBelowHeadingAndBlocksAboveUntilTheFirstUnreadable) {
  for (const LogLayout layout : {kLayout32, kLayout64}) {
    FakeMemory memory;
    // Readable from 256 bytes below sp up to 88 bytes into the third block above it.
    memory.MapCounting(kSp - 256, 256);
    // Counting starts at 0x40 here, so a block from above sp can't be mistaken for the one below
    // it, which starts at 0. The third block has only 88 of its 256 bytes and is not written in
    // part, so four writes remain: the block below, the heading and two blocks above.
    memory.MapCounting(kSp, 2 * 256 + 88, 0x40);
    Buffer scratch;
    StringSink sink;
    WriteStackSections(scratch.text, kSp, memory, layout, sink);
    ASSERT_EQ(sink.writes.size(), 4u) << layout.wordBytes;
    EXPECT_EQ(sink.writes[1], "------- stack info -----\r\n");
    const std::string& below = sink.writes[0];
    if (layout.wordBytes == 4) {
      // Eight lines of eight words, "%p" and a space, the eighth with the line end instead.
      EXPECT_EQ(below.size(), 8u * (8 * 9 - 1 + 2));
      // The memory holds 00 01 02 03, and a word prints as a little-endian number, hence 03020100.
      // The first line is 73 characters with its end, so 75 also takes in the first two digits of
      // the second line.
      EXPECT_EQ(below.substr(0, 75),
                "03020100 07060504 0B0A0908 0F0E0D0C 13121110 17161514 1B1A1918 1F1E1D1C\r\n23");
    } else {
      // Eight words of 8 bytes cover 64 bytes, so 256 bytes need four lines. Each line has eight
      // 16-digit words, seven spaces and the line end, 137 characters.
      EXPECT_EQ(below.size(), 4u * (8 * 17 - 1 + 2));
      EXPECT_EQ(below.substr(0, 35), "0706050403020100 0F0E0D0C0B0A0908 1");
      EXPECT_EQ(below.substr(below.size() - 18), "FFFEFDFCFBFAF9F8\r\n");
    }
    EXPECT_EQ(sink.writes[2].size(), below.size());
    // The first bytes above sp are 40 41 42 43 and onwards. The 32-bit word begins with 43, while
    // the 64-bit word begins with its eighth byte, 47.
    EXPECT_EQ(sink.writes[2].substr(0, 8), layout.wordBytes == 4 ? "43424140" : "47464544");
  }
}

TEST(StackSectionsTest, UnreadableBelowLeavesTheHeadingFirstAndFourBlocksAtMost) {
  FakeMemory memory;
  // Eight blocks are readable above sp and none below. The five writes are the heading and four
  // blocks, so here the limit ends the output and not the memory.
  memory.MapCounting(kSp, 8 * 256);
  Buffer scratch;
  StringSink sink;
  WriteStackSections(scratch.text, kSp, memory, kLayout64, sink);
  ASSERT_EQ(sink.writes.size(), 5u);
  EXPECT_EQ(sink.writes[0], "------- stack info -----\r\n");

  FakeMemory nothing;
  StringSink bare;
  WriteStackSections(scratch.text, kSp, nothing, kLayout64, bare);
  EXPECT_EQ(bare.writes, std::vector<std::string>{"------- stack info -----\r\n"});
}

// 0x80 - 256 is -0x80, which must become 0xFFFFFF80 in the 32-bit layout; kept in 64 bits it would
// miss the mapped region. The block above sp, at 0x80, is not mapped, so only the wrapped block
// and the heading are written.
TEST(StackSectionsTest, AddressesBelowZeroWrapInThirtyTwoBits) {
  FakeMemory memory;
  memory.MapCounting(0xFFFFFF80, 256);
  Buffer scratch;
  StringSink sink;
  WriteStackSections(scratch.text, 0x80, memory, kLayout32, sink);
  ASSERT_EQ(sink.writes.size(), 2u);
  EXPECT_EQ(sink.writes[0].substr(0, 8), "03020100");
}

TEST(DumpSizeLineTest, SizeAndTypeBits) {
  Buffer b;
  FormatDumpSizeLine(b.text, 183456, 0x1A25);
  // The second call adds to the same text, so the line formatter appends and does not start over.
  // Type bits print as lower-case hex without padding, and a size with the top bit set prints as
  // negative.
  FormatDumpSizeLine(b.text, 0x80000000u, 0);
  EXPECT_EQ(b.str(), " size=183456 flags=1a25\r\n size=-2147483648 flags=0\r\n");
}

constexpr uint64_t kAt = 0x00A00000;

// Words print here as bytes in memory order, unlike the stack blocks: 78 56 34 12 stays 78563412.
// A missing word leaves no gap, so the words behind a hole move left. In the half-readable case,
// bytes 26 and 27 belong to the word at 24, whose first half is missing, so that word is dropped
// and only the one at 28 prints. With no readable word, eight dots take their place.
TEST(DumpHexLineTest, WordsInMemoryOrderUnreadableOnesLeftOut) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> regions;
    const char* label;
    std::string want;
  };
  const std::vector<uint8_t> word = {0x78, 0x56, 0x34, 0x12};  // the 32-bit value 0x12345678
  std::vector<uint8_t> eight;
  for (int i = 0; i < 8; ++i) eight.insert(eight.end(), word.begin(), word.end());
  const Case cases[] = {
      {"all eight words",
       {{kAt, eight}},
       "Eax",
       "Eax 78563412 78563412 78563412 78563412 78563412 78563412 78563412 78563412\r\n"},
      {"a hole at the third word",
       {{kAt, {1, 2, 3, 4, 5, 6, 7, 8}}, {kAt + 12, std::vector<uint8_t>(20, 0xAB)}},
       "   ",
       "    01020304 05060708 abababab abababab abababab abababab abababab\r\n"},
      {"a word half readable", {{kAt + 26, {1, 2, 3, 4, 5, 6}}}, "Esp", "Esp 03040506\r\n"},
      {"nothing readable", {}, "   ", "    ........\r\n"},
      {"one word readable", {{kAt + 4, word}}, "Eip", "Eip 78563412\r\n"},
  };
  for (const Case& c : cases) {
    FakeMemory memory;
    for (const auto& [base, bytes] : c.regions) memory.Map(base, bytes);
    Buffer b;
    // Text already in the buffer shows that the line is appended and that the returned length
    // counts only the new characters.
    b.text.Append("prefix");
    const int32_t n = DumpHexLine(b.text, kAt, c.label, memory, kLayout32);
    EXPECT_EQ(b.str(), "prefix" + c.want) << c.what;
    EXPECT_EQ(n, static_cast<int32_t>(c.want.size())) << c.what;
  }
}

// Nine registers, each pointing into its own readable region with 32 bytes on either side.
LogRegisters RegistersIntoMemory(FakeMemory& memory, uint64_t base) {
  LogRegisters r;
  for (int32_t i = 0; i < 9; ++i) {
    // Each region covers three lines of 32 bytes: the one before the address, the one at it and
    // the one after it. Index 8 goes to ip. Counting starts at the register's index, so the byte
    // at the address itself is index + 32.
    const uint64_t at = base + 0x1000 * i;
    memory.MapCounting(at - 32, 96, static_cast<uint8_t>(i));
    (i < 8 ? r.gp[i] : r.ip) = at;
  }
  return r;
}

TEST(RegisterMemorySectionTest, NineFullBlocksMake2121CharactersThatFitTheBuffer) {
  for (const LogLayout layout : {kLayout32, kLayout64}) {
    FakeMemory memory;
    const LogRegisters r =
        RegistersIntoMemory(memory, layout.wordBytes == 4 ? 0x00A00000 : 0x00007FF600A00000);
    Buffer b;
    FormatRegisterMemorySection(b.text, r, memory, layout);
    // A full line is a 3-character label, a space, eight words of 8 digits with seven spaces, and
    // the line end: 77. Three lines and a leading line end make a block of 233, and 24 + 9 * 233 =
    // 2121.
    EXPECT_EQ(b.text.length(), 2121) << layout.wordBytes;
    // The fullest section uses all but one byte of the buffer, so a longer label or heading needs
    // a larger kCrashTextBytes.
    EXPECT_EQ(b.text.length(), kCrashTextBytes - 1);
    const std::string s = b.str();
    EXPECT_EQ(s.substr(0, 26), "---- reg point info ----\r\n");
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
    const char* names = layout.wordBytes == 4 ? "Eip" : "Rip";
    // The instruction pointer is index 8, so the byte at its address is 8 + 32 = 40, or 0x28.
    EXPECT_NE(s.find(std::string("\r\n") + names + " 28292a2b"), std::string::npos);
  }
}

TEST(RegisterMemorySectionTest, BlocksUnderFiftyCharactersAreDropped) {
  FakeMemory memory;
  LogRegisters r = RegistersIntoMemory(memory, 0x00A00000);
  // A line of dots is 14 characters, and so is a line with one word. Three of them and the leading
  // line end give 44, under the limit of 50; a second word adds 9 and lifts the block to 53.
  r.gp[kAx] = 0;           // three unreadable lines: 44 characters
  r.gp[kBx] = 0x00500000;  // one readable word in the middle line: 44 as well
  memory.Map(0x00500000, {1, 2, 3, 4});
  r.gp[kCx] = 0x00600000;  // two readable words: 53 characters, kept
  memory.Map(0x00600000, {1, 2, 3, 4, 5, 6, 7, 8});
  Buffer b;
  FormatRegisterMemorySection(b.text, r, memory, kLayout32);
  const std::string s = b.str();
  EXPECT_EQ(s.find("Eax"), std::string::npos);
  EXPECT_EQ(s.find("Ebx"), std::string::npos);
  EXPECT_NE(s.find("\r\n    ........\r\nEcx 01020304 05060708\r\n    ........\r\n"),
            std::string::npos);
  // The heading, the short Ecx block and the six registers left with full blocks.
  EXPECT_EQ(b.text.length(), 24 + 53 + 6 * 233);
}

TEST(RegisterMemorySectionTest, NothingReadableLeavesTheHeadingWithoutLineEnd) {
  FakeMemory memory;
  Buffer b;
  FormatRegisterMemorySection(b.text, LogRegisters{}, memory, kLayout64);
  // The line end belongs to the start of each block, so with no block kept the heading stands
  // alone.
  EXPECT_EQ(b.str(), "---- reg point info ----");
}

TEST(RegisterMemorySectionTest, AddressesWrapInThirtyTwoBits) {
  FakeMemory memory;
  memory.MapCounting(0xFFFFFFF0, 16);
  // The line before the address runs from 0xFFFFFFF0 to 0xF, so it wraps between its fourth and
  // fifth word, where the count restarts at 00. Mapping ends at 0x2F, which leaves the line after
  // the address, from 0x30, unreadable.
  memory.MapCounting(0, 48);
  LogRegisters r;
  r.gp[kAx] = 0x10;  // 32 below it is 0xFFFFFFF0
  // The other registers point at unmapped memory, so their blocks fall under 50 characters and
  // only the Eax block remains.
  for (int32_t i = 1; i < 8; ++i) r.gp[i] = 0x80000000;
  r.ip = 0x80000000;
  Buffer b;
  FormatRegisterMemorySection(b.text, r, memory, kLayout32);
  EXPECT_EQ(b.str(),
            "---- reg point info ----\r\n"
            "    00010203 04050607 08090a0b 0c0d0e0f 00010203 04050607 08090a0b 0c0d0e0f\r\n"
            "Eax 10111213 14151617 18191a1b 1c1d1e1f 20212223 24252627 28292a2b 2c2d2e2f\r\n"
            "    ........\r\n");
}

}  // namespace
}  // namespace qvex::crash
