// The stack-trace listing: where it starts, its lines, its 2,047-character cap, and the
// attribution of the crash to a module as the lines go.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "qvex/crash/log/stack_listing.h"

namespace qvex::crash {
namespace {

struct FakeModule {
  uint64_t base;
  uint64_t size;
  std::string fileName;
};

class FakeModules : public ModuleResolver {
 public:
  explicit FakeModules(std::vector<FakeModule> modules) : modules_(std::move(modules)) {}
  bool Resolve(uint64_t address, ModuleSpan* module) const override {
    for (const FakeModule& m : modules_) {
      // Unsigned subtraction checks both bounds at once: an address below the base wraps to a huge
      // value and fails the comparison. The name pointer handed out belongs to modules_, so this
      // object must outlive its use.
      if (address - m.base < m.size) {
        *module = {m.base, m.fileName.c_str()};
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<FakeModule> modules_;
};

struct Listing {
  std::string text;
  ModuleAttribution verdict;
};

Listing List(const std::vector<uint64_t>& frames, uint64_t exceptionAddress,
             const ModuleResolver& modules, LogLayout layout = kLayout64, char separator = '\\') {
  // The buffer has 64 bytes more than the listing area, so text that ran past the area would still
  // show up in the returned length.
  char storage[kListingAreaBytes + 64];
  SafeText text(storage, sizeof storage);
  ListingInput in;
  in.frames = frames.data();
  in.count = static_cast<int32_t>(frames.size());
  in.exceptionAddress = exceptionAddress;
  in.modules = &modules;
  in.pathSeparator = separator;
  in.layout = layout;
  const ModuleAttribution verdict = FormatStackListing(text, in);
  // The text is copied before storage goes out of scope; the verdict comes from the same pass that
  // wrote the lines.
  return {std::string(text.data(), text.length()), verdict};
}

// Shared by several tests. The entries mix upper and lower case, and the last path has no
// separator, so its whole text has to serve as the file name.
const FakeModules kWindowsModules({
    {0x00007FF6C2A00000, 0x100000, "C:\\Program Files\\Sumrix\\sumrix.exe"},
    {0x00007FFB10000000, 0x200000, "C:\\Windows\\System32\\KERNEL32.DLL"},
    {0x00007FFB20000000, 0x200000, "C:\\Windows\\System32\\SHCORE.DLL"},
    {0x00007FFB30000000, 0x200000, "C:\\Windows\\System32\\msctf.dll"},
    {0x00007FFB40000000, 0x200000, "D:\\Apps\\Pelto.exe"},
    {0x00007FFB50000000, 0x200000, "C:\\IME\\ATOK32\\ATOK32TIP.DLL"},
    {0x00007FFB60000000, 0x200000, "noseparator.dll"},
});
constexpr uint64_t kExe = 0x00007FF6C2A00000, kKernel = 0x00007FFB10000000,
                   kShcore = 0x00007FFB20000000, kMsctf = 0x00007FFB30000000,
                   kPelto = 0x00007FFB40000000, kAtok = 0x00007FFB50000000,
                   kBare = 0x00007FFB60000000;

TEST(StackListingTest, StartsAtTheExceptionAddressAndNumbersFromThere) {
  const Listing l =
      List({kExe + 0x10, kExe + 0x20, kExe + 0x1A2C, kKernel + 0x17344, 0x1234, kBare + 0x99},
           kExe + 0x1A2C, kWindowsModules);
  EXPECT_EQ(l.text,
            " 0: 00007FF6C2A01A2C :     1a2c : sumrix.exe\r\n"
            " 1: 00007FFB10017344 :    17344 : KERNEL32.DLL\r\n"
            " 2: 0000000000001234\r\n"
            " 3: 00007FFB60000099 :       99 : noseparator.dll\r\n");
}

TEST(StackListingTest, WithoutTheExceptionAddressItStartsAtTheFirstFrame) {
  // 0xDEAD matches no frame. Losing the whole listing for that would be worse than showing the
  // leading frames, so nothing is skipped.
  const Listing l = List({kExe + 0x10, kExe + 0x20}, 0xDEAD, kWindowsModules);
  EXPECT_EQ(l.text,
            " 0: 00007FF6C2A00010 :       10 : sumrix.exe\r\n"
            " 1: 00007FF6C2A00020 :       20 : sumrix.exe\r\n");
  // An empty vector may give a null frame pointer; with a count of 0 the result is an empty
  // listing.
  EXPECT_EQ(List({}, 0, kWindowsModules).text, "");
}

TEST(StackListingTest, ThirtyTwoBitLayoutAndPosixNames) {
  const FakeModules modules({{0x00400000, 0x10000, "/opt/sumrix/bin/sumrix"},
                             {0x77000000, 0x100000, "/usr/lib/libc.so.6"}});
  // The address column narrows to eight digits while the offset column keeps its width of eight.
  // The file name starts after the last '/'.
  const Listing l = List({0x00401000, 0x77012345, 0x10}, 0x00401000, modules, kLayout32, '/');
  EXPECT_EQ(l.text,
            " 0: 00401000 :     1000 : sumrix\r\n"
            " 1: 77012345 :    12345 : libc.so.6\r\n"
            " 2: 00000010\r\n");
}

TEST(StackListingTest, StopsAt2047CharactersAndAttributesNothingAfter) {
  const std::string longName = "C:\\" + std::string(90, 'x') + ".dll";
  const FakeModules modules(
      {{0x10000000, 0x1000000, longName}, {0x40000000, 0x10000, "pelto.dll"}});
  // The first frame already equals the exception address, so none is skipped and the lines are
  // numbered from frame 0.
  std::vector<uint64_t> frames(kMaxCapturedFrames, 0x10000100);
  // A line takes 130 characters, so 15 whole lines fill 1950 of the 2047 and the sixteenth is cut
  // after 97. Frame 40 is never reached, and a module that isn't listed must not affect the
  // verdict.
  frames[40] = 0x40000010;  // an own module, listed too late to count
  const Listing l = List(frames, 0x10000100, modules);
  ASSERT_EQ(l.text.size(), 2047u);
  const size_t lineLength = 2 + 2 + 16 + 3 + 8 + 3 + 94 + 2;
  EXPECT_EQ(l.text.substr(0, lineLength),
            " 0: 0000000010000100 :      100 : " + longName.substr(3) + "\r\n");
  // The line that reaches the cap is cut there and ends the listing.
  EXPECT_NE(l.text.substr(l.text.size() - 2), "\r\n");
  EXPECT_EQ(l.text.find("pelto"), std::string::npos);
  EXPECT_FALSE(l.verdict.ownModule);
}

TEST(StackListingTest, AttributionFollowsTheListingsLineNumbers) {
  struct Case {
    const char* what;
    std::vector<uint64_t> frames;
    bool foreign;
    bool own;
  };
  const Case cases[] = {
      {"SHCORE.DLL at line 1", {kExe, kShcore}, true, false},
      {"SHCORE.DLL at line 2", {kExe, kKernel, kShcore}, false, false},
      {"an unresolved line counts as a line", {kExe, 0x10, kShcore}, false, false},
      {"Pelto.exe at 0, then msctf.dll at 1", {kPelto, kMsctf}, false, true},
      {"msctf.dll at 0, then Pelto.exe", {kMsctf, kPelto}, true, true},
      {"ATOK at line 4", {kExe, kExe, kExe, kKernel, kAtok}, true, false},
      {"ATOK at line 5", {kExe, kExe, kExe, kKernel, kKernel, kAtok}, false, false},
  };
  for (const Case& c : cases) {
    // Two frames of the handler itself before the exception address.
    std::vector<uint64_t> frames = {kKernel + 1, kKernel + 2};
    frames.insert(frames.end(), c.frames.begin(), c.frames.end());
    const Listing l = List(frames, c.frames[0], kWindowsModules);
    EXPECT_EQ(l.verdict.foreignModule, c.foreign) << c.what;
    EXPECT_EQ(l.verdict.ownModule, c.own) << c.what;
  }
}

TEST(ModuleAttributionTest, EveryTableRowCountsDownToItsDepthAndNoFurther) {
  for (const ForeignModuleRow& row : ForeignModuleTable) {
    std::string name = row.prefix;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ModuleAttribution at;
    // The lower-cased name is tried at the deepest line that still counts, then the prefix as
    // written one line further down. A fresh ModuleAttribution each time keeps one result from
    // carrying over.
    at.Apply(row.depth, name.c_str());
    EXPECT_TRUE(at.foreignModule) << row.prefix;
    ModuleAttribution below;
    below.Apply(row.depth + 1, row.prefix);
    EXPECT_FALSE(below.foreignModule) << row.prefix;
  }
  // Fixes the entries at index 0 and 24, so a row inserted or removed between them is noticed.
  EXPECT_EQ(ForeignModuleTable[0].prefix, std::string("msftedit.dll"));
  EXPECT_EQ(ForeignModuleTable[24].prefix, std::string("NGShell.dll"));
}

TEST(ModuleAttributionTest, PrefixesCompareAsciiCaseInsensitivelyOverTheirOwnLength) {
  EXPECT_TRUE(HasModulePrefix("ZPT.EXE", "zpt.exe"));
  EXPECT_TRUE(HasModulePrefix("Korvane64.dll", "korvane"));
  EXPECT_TRUE(HasModulePrefix("atok31tip.dll", "ATOK"));
  // A name shorter than the prefix can't match, even when all its characters agree.
  EXPECT_FALSE(HasModulePrefix("ato", "ATOK"));
  EXPECT_FALSE(HasModulePrefix("zpt.ex", "zpt.exe"));
  EXPECT_FALSE(HasModulePrefix("\xC4TOK.dll", "atok"));  // no letter outside ASCII folds
  // Both modules are applied at depth 0, so only their order decides: the own module comes first
  // and shuts out the foreign one, as with Pelto.exe before msctf.dll above.
  ModuleAttribution a;
  a.Apply(0, "pelto_helper.dll");
  a.Apply(0, "hhctrl.ocx");
  EXPECT_TRUE(a.ownModule);
  EXPECT_FALSE(a.foreignModule);
}

}  // namespace
}  // namespace qvex::crash
