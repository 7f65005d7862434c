// The crash handler's process-wide record. Its installation is in handler/crash_install.h.
//
// Installation (normal context) runs once on the main thread at start-up, before any other
// thread exists, and prepares everything the crash path needs: times, texts, the crash file
// paths, the OS text, the executable's facts and fingerprint. Afterwards the record is read-only
// but for three members, each an atomic that the crash path may change from any thread: the dump
// type (lowered by the dump writer), the nesting counter and the prompt flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvex/crash/fingerprint.h"
#include "qvex/crash/log_time.h"
#include "qvex/native_text.h"

namespace qvex::crash {

// The dump type bits of the first attempt: thread info, full memory info, private read-write
// memory, unloaded modules, handle data and data segments.
inline constexpr uint32_t kInitialDumpType = 0x1A25;

struct ExceptionState {
  LogTime startTime;                     // local time at installation: the log's "Start" line
  const NChar* caption = nullptr;        // the title given to InstallExceptionFilter
  const char* logTitle = nullptr;        // the same title in UTF-8: heads each log entry
  const NChar* messageFormat = nullptr;  // the crash message; its two "%s" take the paths
  mutable std::atomic<uint32_t> dumpType{0};
  const char* version = nullptr;
  const char* buildDate = nullptr;  // the log's "Build Date" line
  bool underWine = false;
  bool onNetwork = false;            // the executable lies on a network file system
  const NChar* folder = nullptr;     // the crash folder, ending in a separator; empty: none
  const NChar* logName = nullptr;    // "sumrix_exception.log"
  const NChar* logPath = nullptr;    // folder + logName; empty when there is no folder
  const NChar* dumpName = nullptr;   // "sumrix_exception.dmp"
  const NChar* dumpPath = nullptr;   // folder + dumpName; empty when there is no folder
  const char* osText = nullptr;      // the six version numbers, "0a/00/4aa5/00/00/100"
  const char* reportHost = nullptr;  // the crash-report server; empty: the build names none
  uint64_t moduleBase = 0;           // the executable's load address
  uint32_t exeSize = 0;              // the executable file's size; 0 until read
  LogTime exeTime;                   // its last-write time in local time; zero until read
  char fingerprint[kFingerprintChars + 1] = {'0', '0', 0};  // "00" until computed
  mutable std::atomic<int32_t> nesting{0};                  // crash-path calls running
  mutable std::atomic<bool> promptShown{false};             // set when the prompt step first runs
};

// The record. Crash-safe to read; its texts are never null once installation has run.
const ExceptionState& GetExceptionState();

// The record to fill. Normal context; for installation (handler/crash_install.cpp) alone.
ExceptionState& MutableExceptionState();

// A function the crash path calls once the crash files are written, so that output the program
// holds back (standard output's batched lines) leaves before the process ends. It must be
// crash-safe and must not wait long on any reader (FlushStdoutAfterCrash does neither). Null (the
// default) calls nothing.
void SetCrashFlushHook(void (*hook)());
void RunCrashFlushHook();

// Calls the function testing::SetCrashWorkHook set, if any; the crash path calls it right after
// it has written the log's header.
void RunCrashWorkHook();

// How long a crash waits for the crash log while another process's crash writes its report into
// it (kCrashLogWaitMs); a crash that cannot have it by then writes nothing. Crash-safe.
inline constexpr uint32_t kCrashLogWaitMs = 60000;
uint32_t CrashLogWaitMs();

namespace testing {
// A function the crash path calls right after it has written the log's header, so that a test
// can make the crash path itself fault. Null (the default) calls nothing. Tests only: the
// program never calls it.
void SetCrashWorkHook(void (*hook)());

// The wait of CrashLogWaitMs, so that a test of a crash that never gets the log need not wait the
// minute. Normal context. Tests only: the program never calls it.
void SetCrashLogWait(uint32_t ms);
}  // namespace testing

}  // namespace qvex::crash
