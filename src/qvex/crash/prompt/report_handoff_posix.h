// What the POSIX crash handler hands its report child (crash_prompt.h), and the child's check of
// it.
//
// The child trusts nothing it finds by name: it sends and shows only the crash files the handler
// wrote, which it receives as the handler's own open descriptors (kHandoffLogFd, kHandoffDumpFd).
// And the report child's mode is reachable only from the handler: beside its arguments, the child
// must find at kHandoffFd a pipe holding the handler's record of the same crash. Typed by a user,
// the mode word is an unknown option. (The child does not insist on its parent still being there:
// a second thread's fault ends the crashing process once its files are written, and the child
// still shows them.)
#pragma once

#include <cstdint>

namespace qvex::crash {

inline constexpr int kHandoffFd = 3;
inline constexpr int kHandoffLogFd = 4;
inline constexpr int kHandoffDumpFd = 5;

// What the child learns from the handler. The descriptors are -1 for a file not handed over.
struct ReportHandoff {
  uint32_t code = 0;
  bool foreignModule = false;
  int logFd = -1;
  int dumpFd = -1;
};

// The record the handler writes into the pipe that the child finds at kHandoffFd.
struct HandoffRecord {
  char magic[8];
  uint32_t code;
  uint8_t foreignModule;
  uint8_t haveLog;
  uint8_t haveDump;
  uint8_t reserved;
};

// Crash-safe. The record of a crash of this process with `code` and the verdict, handing over the
// files marked.
HandoffRecord MakeHandoffRecord(uint32_t code, bool foreignModule, bool haveLog, bool haveDump);

// Normal context, in the child, before anything else reads the descriptors: true when `argv` is
// the report child's (the mode word, eight hexadecimal digits of the code, "0" or "1" for the
// verdict, nothing more) and kHandoffFd is a pipe that delivers, within a few seconds, the record
// of the same crash. A handed file counts only when it is a regular file of the user's own. Fills
// `handoff` then; false (and `handoff` untouched) otherwise.
bool TakeReportHandoff(int argc, const char* const* argv, ReportHandoff* handoff);

// The files of the crash whose handoff was taken (ReportHandoff's descriptors); all -1 before.
const ReportHandoff& HandedReport();

}  // namespace qvex::crash
