// Linux body of process_start.h. Most of the Windows start-up has nothing to act on here; what
// remains is the one-time initialisation flag and the executable's path (from /proc).
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "qvex/process_start.h"

namespace qvex {
namespace {

std::atomic<bool> processInitialized{false};

}  // namespace

// dlopen searches only the paths the loader is configured with (RPATH, LD_LIBRARY_PATH, the
// cache, the system directories), never the current directory unless one of those names it.
void THardenLibraryLoading() {}

void TInitProcess() {
  // No thread locale, COM or common controls here; the C locale stays in force, which is what
  // the messages' number formats are written for.
  // Setting a flag twice does no harm, so no one-time guard is needed.
  processInitialized.store(true, std::memory_order_release);
}

bool TIsProcessInitialized() {
  return processInitialized.load(std::memory_order_acquire);
}

void UseWideStdStreams() {}

bool TIsWine() {
  return false;
}

const char* TGetExePathW() {
  // A function-local static: thread-safe one-time initialisation, kept until the process ends.
  static const char* const path = [] {
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // Without /proc, or with a path that does not fit, the path is unknown.
    const size_t length = n > 0 && n < static_cast<ssize_t>(sizeof buf) ? n : 0;
    char* copy = new char[length + 1];
    std::memcpy(copy, buf, length);
    copy[length] = 0;
    return copy;
  }();
  return path;
}

bool StartedFromDesktop() {
  return false;
}

void SetupDesktopConsole() {}

void WaitForAnyKey() {}

}  // namespace qvex
