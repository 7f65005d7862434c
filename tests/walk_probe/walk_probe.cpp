// A test program that runs the whole program (SumrixMain) with test switches set first, for the
// differential tests of the walk (tests/cli/test_cross_file.py) and the tests of a run cut short
// (tests/cli/test_stop_signals.py). Never installed.
//
// Usage: walk_probe [--serial] [--read-ahead] [--mutate] [--abort] [--stall] [--slow]
//                   [--hold-ms=N] <sumrix arguments...>
//   --serial   each file is finished before the next is opened (no reads across files)
//   --read-ahead  every walk reads its tree ahead, as it does on a cold tree (Linux)
//   --mutate   once a directory is listed, before any of its files is read, its entries change
//              as their names say: "gone*" are deleted, "grow*" get 5,000 bytes more, "shrink*"
//              keep 3 bytes, "empty*" none; on POSIX "fifo*" become FIFOs, "null*" links to
//              /dev/null, "loop*" links to themselves, "dir*" directories, and "locked*" lose
//              every permission; on Windows "busy*" are held open for writing until the end
//   --abort    aborts (a crash) when the second directory's listing begins
//   --stall    the read of a file named "stall*" never ends: before its first block the probe
//              writes "stalled" and a line end to standard error and waits until it is ended
//   --slow     each block of a file named "slow*" takes 200 ms more; "slow" and a line end go
//              to standard error before its first
//   --hold-ms=N  lines are held back N ms at most instead of a second
//   --stall-event=N  (Windows) the stalled read raises the console control event N itself,
//              as the system would (qvex::testing::RaiseConsoleStop): Ctrl-Break (1) and the
//              closing of the console (2) cannot be sent to a program under Wine
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "qvex/console_win.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "app/info_texts.h"
#include "app/startup.h"
#include "app/sumrix_main.h"
#include "hash/file_hasher.h"
#include "hash/tree_walk.h"
#include "qvex/native_text.h"
#include "qvex/output_batch.h"

namespace {

namespace fs = std::filesystem;
using NString = std::basic_string<qvex::NChar>;

bool StartsWith(const NString& name, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (name[i] != static_cast<qvex::NChar>(prefix[i])) return false;
  }
  return true;
}

// Changes the directory of `pattern` ("…/dir/*") once, as its entries' names say.
void Mutate(const qvex::NChar* pattern) {
  static std::set<NString> done;
  NString dir(pattern);
  const size_t sep = dir.rfind(qvex::kPathSep);
  if (sep == NString::npos) return;
  dir.resize(sep);
  // Windows patterns carry the long-path prefix, which std::filesystem takes as it is.
  if (!done.insert(dir).second) return;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(fs::path(dir), ec)) {
    entries.push_back(e.path());
  }
  for (const fs::path& p : entries) {
    const NString name = p.filename().native();
    if (StartsWith(name, "gone")) {
      fs::remove(p, ec);
    } else if (StartsWith(name, "grow")) {
      std::ofstream(p, std::ios::binary | std::ios::app) << std::string(5000, 'g');
    } else if (StartsWith(name, "shrink")) {
      fs::resize_file(p, 3, ec);
    } else if (StartsWith(name, "empty")) {
      fs::resize_file(p, 0, ec);
    }
#if defined(_WIN32)
    else if (StartsWith(name, "busy")) {
      // As another program writing to it would: the handle stays open until the process ends.
      CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
    }
#else
    else if (StartsWith(name, "fifo")) {
      fs::remove(p, ec);
      mkfifo(p.c_str(), 0600);
    } else if (StartsWith(name, "null")) {
      fs::remove(p, ec);
      fs::create_symlink("/dev/null", p, ec);
    } else if (StartsWith(name, "loop")) {
      fs::remove(p, ec);
      fs::create_symlink(p.filename(), p, ec);
    } else if (StartsWith(name, "dir")) {
      fs::remove(p, ec);
      fs::create_directory(p, ec);
    } else if (StartsWith(name, "locked")) {
      chmod(p.c_str(), 0);
    }
#endif
  }
}

bool stallReads = false;
bool slowReads = false;
[[maybe_unused]] unsigned long stallEvent = ~0ul;  // none

void HoldRead(const qvex::NChar* name, uint64_t offset) {
  const NString file(name);
  if (stallReads && StartsWith(file, "stall")) {
    sumrix::app::WriteStderr(NT("stalled\n"));
    std::fflush(stderr);
    // Until a signal (or a console control event) ends the process.
#if defined(_WIN32)
    if (stallEvent != ~0ul) qvex::testing::RaiseConsoleStop(stallEvent);
#endif
    for (;;) {
#if defined(_WIN32)
      Sleep(INFINITE);
#else
      pause();
#endif
    }
  }
  if (slowReads && StartsWith(file, "slow")) {
    if (offset == 0) {
      sumrix::app::WriteStderr(NT("slow\n"));
      std::fflush(stderr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void AbortAtSecondListing(const qvex::NChar*) {
  static int listings = 0;
  if (++listings == 2) std::abort();
}

int Run(int argc, const qvex::NChar* const* argv) {
  // As the program's entry does: the crash handler among them, for the runs that crash.
  sumrix::app::RunStartup();
  std::vector<const qvex::NChar*> args{argv[0]};
  int i = 1;
  for (; i < argc; ++i) {
    const NString arg = argv[i];
    if (arg == NT("--serial")) {
      sumrix::hash::testing::SetCrossFileReads(false);
    } else if (arg == NT("--read-ahead")) {
      sumrix::hash::testing::SetReadAheadAlways(true);
    } else if (arg == NT("--mutate")) {
      sumrix::hash::testing::SetListingHook(&Mutate);
    } else if (arg == NT("--abort")) {
      sumrix::hash::testing::SetListingHook(&AbortAtSecondListing);
    } else if (arg == NT("--stall") || arg == NT("--slow")) {
      (arg == NT("--stall") ? stallReads : slowReads) = true;
      sumrix::hash::testing::SetBlockWaitHook(&HoldRead);
    } else if (StartsWith(arg, "--stall-event=")) {
      stallEvent = std::stoul(arg.substr(14));
    } else if (StartsWith(arg, "--hold-ms=")) {
      qvex::testing::SetHoldBackMs(std::stoull(arg.substr(10)));
    } else {
      break;
    }
  }
  for (; i < argc; ++i) args.push_back(argv[i]);
  return sumrix::app::SumrixMain(static_cast<int>(args.size()), args.data());
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
  // The runtime's split serves: the tests pass no argument that the two splits read apart.
  return Run(argc, argv);
}
#else
int main(int argc, char** argv) {
  return Run(argc, argv);
}
#endif
