// The order of a crash log entry's sections, on every build: with registers, and without.
#include "qvex/crash/log/crash_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_memory.h"

namespace qvex::crash {
namespace {

class StringSink : public LogSink {
 public:
  void Write(const char* text, int32_t length) override { text_.append(text, length); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Records where in the log the dump step ran and writes a size line, as a successful one does.
class FakeDump : public CrashDumpStep {
 public:
  explicit FakeDump(const StringSink& log) : log_(log) {}
  // The position is read through log_, the StringSink given to the constructor. Both tests hand
  // WriteCrashEntry that same object as its sink; with a different one, ranAt would not describe
  // the log being written.
  void Run(SafeText& scratch, LogSink& log) override {
    ranAt = log_.text().size();
    FormatDumpSizeLine(scratch, 4096, 0x1A25);
    log.Write(scratch.data(), scratch.length());
  }
  // Stays npos until Run is called, so a skipped dump step can't pass for one that ran at offset
  // 0.
  size_t ranAt = std::string::npos;

 private:
  const StringSink& log_;
};

class FixedFrames : public FrameSource {
 public:
  explicit FixedFrames(std::vector<uint64_t> frames) : frames_(std::move(frames)) {}
  // Copies at most capacity frames and returns how many it copied. The call count lets a test show
  // that no capture took place.
  int32_t Capture(uint64_t* frames, int32_t capacity) override {
    ++calls;
    int32_t n = 0;
    for (uint64_t f : frames_) {
      if (n == capacity) break;
      frames[n++] = f;
    }
    return n;
  }
  int calls = 0;

 private:
  std::vector<uint64_t> frames_;
};

// Both tests share this one static object; the fields set here are assigned again on each call.
ExceptionState& FilledState() {
  static ExceptionState state;
  state.logTitle = "Sumrix ver1.2.3";
  state.osText = "0a/00/4aa5/00/00/100";
  state.buildDate = "2024/06/20 23:08:28";
  state.moduleBase = 0x400000;
  state.exeSize = 123456;
  return state;
}

TEST(CrashEntryTest, SectionsComeInTheirOrderAndTheFramesWhenTheListingIsDue) {
  FakeMemory memory;
  const uint64_t sp = 0x7000100;
  // 2048 bytes starting 256 below sp cover the block below it and seven blocks of 256 above it.
  memory.MapCounting(sp - 256, 2048);
  LogRegisters registers;
  registers.gp[kSp] = sp;
  registers.ip = 0x401234;
  FixedFrames frames({0x7FFF0000, 0x401234, 0x402000});

  StringSink log;
  FakeDump dump(log);
  CrashFacts crash;
  crash.crashTime = LogTime{2024, 6, 21, 1, 2, 3};
  crash.registers = &registers;
  crash.code = 0xC0000005;
  crash.address = 0x401234;
  crash.memory = &memory;
  crash.frameSource = &frames;
  char buffer[kCrashTextBytes];
  SafeText scratch(buffer, sizeof buffer);
  WriteCrashEntry(FilledState(), crash, dump, scratch, log);

  const std::string& text = log.text();
  std::vector<size_t> at;
  for (const char* mark :
       {"------ Sumrix ver1.2.3 -----\r\n", " Date        : 2024/06/21 01:02:03\r\n",
        " Hash        : 00\r\n", " Code/Addr   : C0000005 / ", "----- pre stack info ---\r\n",
        "------- stack info -----\r\n", "---- reg point info ----", "---- dump info ----\r\n",
        " size=4096 flags=1a25\r\n", " 0: 0000000000401234\r\n", " 1: 0000000000402000\r\n",
        "------------------------\r\n\r\n"}) {
    at.push_back(text.find(mark));
    ASSERT_NE(at.back(), std::string::npos) << mark << "\n" << text;
  }
  for (size_t i = 1; i < at.size(); ++i) EXPECT_LT(at[i - 1], at[i]) << i;
  // at[7] is the dump heading. The step must run directly behind it, so the heading has to be in
  // the sink by then and not still waiting in scratch. The - 1 leaves out the terminating zero.
  EXPECT_EQ(dump.ranAt, at[7] + sizeof kDumpInfoHeading - 1);
  EXPECT_EQ(frames.calls, 1);
  // The listing starts at the exception address: the frame above it is left out.
  EXPECT_EQ(text.find("7FFF0000"), std::string::npos);
  // 24 dashes and four line-end characters make 28, so nothing follows the closing line.
  EXPECT_EQ(text.substr(text.size() - 28), "------------------------\r\n\r\n");
}

TEST(CrashEntryTest, WithoutRegistersOnlyTheHeaderTheDumpAndTheClosingLine) {
  StringSink log;
  FakeDump dump(log);
  FixedFrames frames({0x401234});
  CrashFacts crash;
  // A frame source is supplied although registers stays unset, so that zero calls shows the
  // listing was left out for want of registers.
  crash.frameSource = &frames;
  char buffer[kCrashTextBytes];
  SafeText scratch(buffer, sizeof buffer);
  const ModuleAttribution verdict = WriteCrashEntry(FilledState(), crash, dump, scratch, log);
  const std::string& text = log.text();
  const size_t dumpInfo = text.find("---- dump info ----\r\n size=4096 flags=1a25\r\n");
  ASSERT_NE(dumpInfo, std::string::npos) << text;
  EXPECT_EQ(text.substr(dumpInfo + 44), "------------------------\r\n\r\n");
  EXPECT_EQ(text.find("Code/Addr"), std::string::npos);
  EXPECT_EQ(frames.calls, 0);
  EXPECT_FALSE(verdict.foreignModule);
}

}  // namespace
}  // namespace qvex::crash
