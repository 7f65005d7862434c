// Windows body of process_start.h: the start-up hardening of library loading, the one-time
// initialisation, the process-wide facts and the desktop start.
//
// Every system library but kernel32 is delay-loaded, bound at its first call after
// THardenLibraryLoading has restricted the search (library_loader_win.cpp does the loading).
// Once-per-process values are function-local statics: C++ makes their initialisation
// thread-safe, and one abandoned by an exception is started again by the next call.
#include <windows.h>

#include <commctrl.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "qvex/console_win.h"
#include "qvex/library_loader_win.h"
#include "qvex/process_start.h"

namespace qvex {
namespace {

// A heap copy that lives until the process ends.
const wchar_t* KeepCopy(const wchar_t* text) {
  const size_t n = wcslen(text);
  wchar_t* copy = new wchar_t[n + 1];
  wmemcpy(copy, text, n + 1);
  return copy;
}

std::atomic<int32_t> processInitialized{0};

}  // namespace

void THardenLibraryLoading() {
  // The current directory leaves the search path; then the default search shrinks to the system
  // directory where Windows can do that, else the libraries that system components fetch by
  // bare name are put in place from there first.
  SetDllDirectoryW(L"");
  if (!TSetDefaultDllDirectories()) TPreloadSystemLibraries();
}

// ---- process initialisation ----

void TInitProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!TSetDefaultDllDirectories()) TPreloadSystemLibraries();
    TInitThreadLocale();
    CoInitialize(nullptr);  // the main thread's apartment; never uninitialised
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0};
    InitCommonControlsEx(&controls);
    processInitialized.store(1, std::memory_order_release);
  });
}

bool TIsProcessInitialized() {
  return processInitialized.load(std::memory_order_acquire) != 0;
}

// ---- process-wide facts ----

bool TIsWine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

const wchar_t* TGetExePathW() {
  static const wchar_t* const path = [] {
    // The manifest declares long-path awareness, so the executable may sit deeper than MAX_PATH;
    // a path cut at the buffer's end would name another file, so it is read whole or not at all.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 8) {
      std::wstring buf(size, L'\0');
      const DWORD n = GetModuleFileNameW(nullptr, buf.data(), size);
      if (n == 0) break;
      if (n < size) return KeepCopy(buf.c_str());
    }
    return KeepCopy(L"");
  }();
  return path;
}

// ---- standard streams and the desktop start ----

// Handles are not numbered by stream: a file opened while standard output is missing never takes
// its place. A missing standard output stays missing, and writes to it fail (console_win.cpp).
void ReserveStdStreams() {}

void UseWideStdStreams() {
  _setmode(_fileno(stdout), _O_U16TEXT);
  _setmode(_fileno(stderr), _O_U16TEXT);
}

bool StartedFromDesktop() {
  return !StartedFromConsole();
}

void SetupDesktopConsole() {
  SetupConsole();
}

void WaitForAnyKey() {
  _getch();
}

}  // namespace qvex
