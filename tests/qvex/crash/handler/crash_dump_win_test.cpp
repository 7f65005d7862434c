// The Windows crash dump, run for real under Wine on this test's own process: the falling dump
// types through the writer seam, the size line, compression in place, the guard around it, and
// the unwinding of a thread from its context.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvex/crash/guarded_call_win.h"
#include "qvex/crash/handler/crash_context_win.h"
#include "qvex/crash/handler/crash_dump_win.h"

namespace qvex::crash {
namespace {

namespace fs = std::filesystem;

class StringSink final : public LogSink {
 public:
  void Write(const char* text, int32_t length) override { text_.append(text, length); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> out(64 << 20);
  uLongf length = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) {
    return {};
  }
  out.resize(length);
  return out;
}

// The writer seam: refuses the first `failures` attempts (every one when negative), noting the
// type each attempt asked for, and passes the others on to dbghelp.
int failuresLeft = 0;
std::vector<uint32_t> attemptTypes;

BOOL WINAPI FailingWriter(HANDLE process, DWORD pid, HANDLE file, MINIDUMP_TYPE type,
                          PMINIDUMP_EXCEPTION_INFORMATION exception,
                          PMINIDUMP_USER_STREAM_INFORMATION streams,
                          PMINIDUMP_CALLBACK_INFORMATION callback) {
  attemptTypes.push_back(static_cast<uint32_t>(type));
  if (failuresLeft != 0) {
    if (failuresLeft > 0) --failuresLeft;
    // As a full disk would leave it: part of a dump, then a failure.
    DWORD written = 0;
    WriteFile(file, "MDMP-partial", 12, &written, nullptr);
    return FALSE;
  }
  return SystemMiniDumpWriteDump()(process, pid, file, type, exception, streams, callback);
}

class CrashDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() /
            ("sumrix_dump_test_" + std::to_string(GetCurrentProcessId()) + ".dmp");
    state_.dumpPath = path_.c_str();
    state_.dumpType.store(kInitialDumpType);
    attemptTypes.clear();
    testing::SetMiniDumpWriter(FailingWriter);
  }
  void TearDown() override {
    testing::SetMiniDumpWriter(nullptr);
    fs::remove(path_);
  }

  // The dump of this process as if the calling thread had faulted where it is.
  std::string WriteDump() {
    CONTEXT context{};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    EXCEPTION_POINTERS exception{&record, &context};
    char storage[kCrashTextBytes];
    SafeText scratch(storage, sizeof storage);
    StringSink log;
    WriteCrashDump(state_, &exception, GetCurrentThreadId(), scratch, log);
    return log.text();
  }

  fs::path path_;
  ExceptionState state_;
};

TEST_F(CrashDumpTest, AFirstAttemptThatWorksKeepsTheTypeAndTheFileInflatesToTheMinidump) {
  failuresLeft = 0;
  const std::string line = WriteDump();
  EXPECT_EQ(attemptTypes, std::vector<uint32_t>{0x1A25});
  EXPECT_EQ(state_.dumpType.load(), 0x1A25u);
  unsigned size = 0;
  char flags[16] = {};
  ASSERT_EQ(std::sscanf(line.c_str(), " size=%u flags=%15[0-9a-f]\r\n", &size, flags), 2) << line;
  EXPECT_STREQ(flags, "1a25");
  const std::vector<uint8_t> dump = Inflate(ReadAll(path_));
  ASSERT_EQ(dump.size(), size);
  EXPECT_EQ(std::string(dump.begin(), dump.begin() + 4), "MDMP");
}

TEST_F(CrashDumpTest, AFailedFirstAttemptLowersTheTypeToA25AndStoresIt) {
  failuresLeft = 1;
  const std::string line = WriteDump();
  EXPECT_EQ(attemptTypes, (std::vector<uint32_t>{0x1A25, 0x0A25}));
  EXPECT_EQ(state_.dumpType.load(), 0x0A25u);
  ASSERT_EQ(line.find(" flags=a25\r\n"), line.find(' ', 1)) << line;
  unsigned size = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), " size=%u", &size), 1);
  // Nothing of the failed attempt is left before or after the dump.
  const std::vector<uint8_t> dump = Inflate(ReadAll(path_));
  ASSERT_EQ(dump.size(), size);
  EXPECT_EQ(std::string(dump.begin(), dump.begin() + 4), "MDMP");
}

TEST_F(CrashDumpTest, WhenEveryAttemptFailsThereIsNoSizeLineAndTheFileIsEmpty) {
  failuresLeft = -1;
  EXPECT_EQ(WriteDump(), "");
  EXPECT_EQ(attemptTypes,
            (std::vector<uint32_t>{0x1A25, 0x0A25, 0x0225, 0x0025, 0x0005, 0x0001, 0x0000}));
  EXPECT_EQ(state_.dumpType.load(), 0u);
  EXPECT_EQ(fs::file_size(path_), 0u);
}

TEST_F(CrashDumpTest, NoFolderMeansNoFileAndNoAttempt) {
  state_.dumpPath = L"";
  EXPECT_EQ(WriteDump(), "");
  EXPECT_TRUE(attemptTypes.empty());
  EXPECT_EQ(state_.dumpType.load(), 0x1A25u);
}

TEST(CompressDumpFileTest, TheFileBecomesItsOwnZlibStream) {
  const fs::path path = fs::temp_directory_path() / "sumrix_compress_test.bin";
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "abc", 3, &written, nullptr);
  EXPECT_TRUE(CompressDumpFile(file));
  CloseHandle(file);
  const std::vector<uint8_t> stream = ReadAll(path);
  EXPECT_EQ(stream.size(), 11u);  // 2-byte header, 5 bytes of deflate, 4 of Adler-32
  const std::vector<uint8_t> back = Inflate(stream);
  EXPECT_EQ(std::string(back.begin(), back.end()), "abc");
  fs::remove(path);
}

// An exception that nothing inside a guarded step takes reaches the unhandled-exception filter,
// which here, as in the crash handler, hands it to ResumeGuardedCall.
LONG WINAPI ResumingFilter(EXCEPTION_POINTERS* exception) {
  return ResumeGuardedCall(exception) ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

int* volatile nowhere = nullptr;
int depth = 0;

bool WriteThroughNull(void* reached) {
  *static_cast<bool*>(reached) = true;
  *nowhere = 1;
  return true;
}
bool FaultDeepDown(void* arg) {
  return ++depth < 40 ? FaultDeepDown(arg) : WriteThroughNull(arg);
}
bool ProbeHandledInside(void*) {
  return IsBadReadPtr(nullptr, 4) != 0;  // raises and handles an access violation itself
}
bool Nested(void* arg) {
  return GuardedCall(WriteThroughNull, arg);
}

TEST(GuardedCallTest, AnExceptionOnlyFailsTheStepAndTheNextStepRuns) {
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(ResumingFilter);
  bool reached = false;
  EXPECT_FALSE(GuardedCall(WriteThroughNull, &reached));
  EXPECT_TRUE(reached);
  depth = 0;
  reached = false;
  EXPECT_FALSE(GuardedCall(FaultDeepDown, &reached));
  EXPECT_TRUE(reached);
  EXPECT_EQ(depth, 40);
  EXPECT_TRUE(GuardedCall(ProbeHandledInside, nullptr));
  depth = 0;
  EXPECT_TRUE(GuardedCall([](void* n) { return ++*static_cast<int*>(n) == 1; }, &depth));
  reached = false;
  EXPECT_FALSE(GuardedCall(Nested, &reached));
  EXPECT_FALSE(reached);  // a guarded call inside another does not run
  SetUnhandledExceptionFilter(previous);
  // Outside a guarded call the filter is told nothing was resumed.
  EXCEPTION_RECORD record{};
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  EXPECT_FALSE(ResumeGuardedCall(&pointers));
}

// The unwinding of a thread from its context meets the same callers as the system's own capture.
__attribute__((noinline)) void CompareWalks(std::vector<uint64_t>* walked,
                                            std::vector<uint64_t>* captured) {
  CONTEXT context{};
  RtlCaptureContext(&context);
  walked->resize(kMaxCapturedFrames);
  ProbedMemoryReader memory;
  walked->resize(
      static_cast<size_t>(WalkContextFrames(context, memory, walked->data(), kMaxCapturedFrames)));
  captured->resize(kMaxCapturedFrames);
  captured->resize(static_cast<size_t>(CaptureOwnFrames(captured->data(), kMaxCapturedFrames)));
}

TEST(WalkContextFramesTest, FindsTheCallersTheSystemCaptureFinds) {
  std::vector<uint64_t> walked, captured;
  CompareWalks(&walked, &captured);
  // The walk begins inside CompareWalks; the capture one frame lower, inside CaptureOwnFrames.
  ASSERT_GE(walked.size(), 4u);
  ASSERT_GE(captured.size(), walked.size() + 1);
  for (size_t i = 1; i + 1 < walked.size(); ++i) {
    EXPECT_EQ(walked[i], captured[i + 1]) << "frame " << i;
  }
  LoadedModuleResolver modules;
  ModuleSpan module;
  ASSERT_TRUE(modules.Resolve(walked[0], &module));
  EXPECT_EQ(module.base, reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
  EXPECT_NE(std::string(module.fileName).find("sumrix_unit_tests"), std::string::npos);
}

}  // namespace
}  // namespace qvex::crash
