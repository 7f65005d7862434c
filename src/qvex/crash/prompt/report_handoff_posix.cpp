// POSIX body of report_handoff_posix.h.
#include "qvex/crash/prompt/report_handoff_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qvex/crash/prompt/crash_prompt.h"
#include "qvex/retry_eintr_posix.h"

namespace qvex::crash {
namespace {

constexpr char kMagic[8] = {'S', 'U', 'M', 'R', 'I', 'X', 'R', 'C'};
// The handler writes the record before it starts the child, so it is there at once; the wait
// only keeps a pipe that never delivers from holding the program.
constexpr int kRecordWaitMs = 2000;

ReportHandoff handed;

bool HexCode(const char* text, uint32_t* code) {
  if (std::strlen(text) != 8) return false;
  uint32_t value = 0;
  for (const char* p = text; *p != 0; ++p) {
    const char c = *p;
    const uint32_t digit = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                  : 16;
    if (digit == 16) return false;
    value = value << 4 | digit;
  }
  *code = value;
  return true;
}

// The whole record from the pipe at kHandoffFd, within the wait.
bool ReadRecord(HandoffRecord* record) {
  struct stat st {};
  if (fstat(kHandoffFd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  auto* out = reinterpret_cast<char*>(record);
  size_t got = 0;
  while (got < sizeof *record) {
    pollfd p{kHandoffFd, POLLIN, 0};
    if (RetryOnEintr([&] { return poll(&p, 1, kRecordWaitMs); }) <= 0) return false;
    const ssize_t n =
        RetryOnEintr([&] { return read(kHandoffFd, out + got, sizeof *record - got); });
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// A handed descriptor: open, a regular file of the user's own; -1 otherwise. Kept from the
// programs the child starts (the desktop's helpers), which have no business with the crash files.
int HandedFile(bool handed, int fd) {
  struct stat st {};
  if (!handed || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    return -1;
  }
  return fd;
}

}  // namespace

HandoffRecord MakeHandoffRecord(uint32_t code, bool foreignModule, bool haveLog, bool haveDump) {
  HandoffRecord r{};
  for (size_t i = 0; i < sizeof kMagic; ++i) r.magic[i] = kMagic[i];
  r.code = code;
  r.foreignModule = foreignModule ? 1 : 0;
  r.haveLog = haveLog ? 1 : 0;
  r.haveDump = haveDump ? 1 : 0;
  return r;
}

bool TakeReportHandoff(int argc, const char* const* argv, ReportHandoff* handoff) {
  uint32_t code = 0;
  if (argc != 4 || std::strcmp(argv[1], kCrashReportChildArg) != 0 || !HexCode(argv[2], &code) ||
      (std::strcmp(argv[3], "0") != 0 && std::strcmp(argv[3], "1") != 0)) {
    return false;
  }
  HandoffRecord record{};
  if (!ReadRecord(&record) || std::memcmp(record.magic, kMagic, sizeof kMagic) != 0 ||
      record.code != code || record.foreignModule != (argv[3][0] == '1' ? 1 : 0)) {
    return false;
  }
  close(kHandoffFd);
  handed.code = code;
  handed.foreignModule = record.foreignModule != 0;
  handed.logFd = HandedFile(record.haveLog != 0, kHandoffLogFd);
  handed.dumpFd = HandedFile(record.haveDump != 0, kHandoffDumpFd);
  *handoff = handed;
  return true;
}

const ReportHandoff& HandedReport() {
  return handed;
}

}  // namespace qvex::crash
