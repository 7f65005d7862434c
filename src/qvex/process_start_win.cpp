// Windows body of process_start.h and library_loader.h: the start-up hardening of library
// loading, the one-time initialisation and the entry points looked up by name.
//
// Entry points that old Windows versions lack are looked up in kernel32 (already mapped, so
// nothing is loaded) at their first use. Every other system library is delay-loaded, bound at its
// first call after THardenLibraryLoading has restricted the search. Once-per-process values are
// function-local statics: C++ makes their initialisation thread-safe, and one abandoned by an
// exception is started again by the next call.
#include <windows.h>

#include <commctrl.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "qvex/console_win.h"
#include "qvex/kernel_entry_win.h"
#include "qvex/library_loader.h"
#include "qvex/process_start.h"
#include "qvex/text/path_join.h"
#include "qvex/trace_log.h"

namespace qvex {
namespace {

// A heap copy that lives until the process ends.
const wchar_t* KeepCopy(const wchar_t* text) {
  const size_t n = wcslen(text);
  wchar_t* copy = new wchar_t[n + 1];
  wmemcpy(copy, text, n + 1);
  return copy;
}

std::atomic<LCID> recordedLocale{0};
std::atomic<int32_t> processInitialized{0};

constexpr const wchar_t* kPreloadNames[] = {
    L"iertutil.dll", L"cryptbase.dll", L"urlmon.dll", L"cscapi.dll", L"SspiCli.dll",
};

// The names loaded through TLoadSystemLibraryOnce, upper-cased. The lock is held across lookup,
// load and insertion, so two threads never load one name at once. Destroyed at exit.
struct LoadedLibraries {
  LoadedLibraries() { InitializeCriticalSection(&lock); }
  ~LoadedLibraries() { DeleteCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::set<std::wstring> names;  // wchar_t is unsigned: plain UTF-16 code unit order
};

LoadedLibraries& Loaded() {
  static LoadedLibraries loaded;
  return loaded;
}

}  // namespace

// ---- library loading ----

HMODULE TLoadLibraryW(const wchar_t* path) {
  HMODULE module = LoadLibraryW(path);
  if (module == nullptr) TraceMsg("TLoadLibraryW err=%d\n", static_cast<int>(GetLastError()));
  if (recordedLocale.load(std::memory_order_acquire) != 0) TApplyThreadLocale();
  return module;
}

HMODULE TLoadSystemLibraryW(const wchar_t* name) {
  const wchar_t* dir = TGetSystemDirW();
  const size_t dirLength = wcslen(dir);
  if (dirLength == 0) return nullptr;
  // A cut path would name another file; rather load nothing.
  if (dirLength + 1 + wcslen(name) >= MAX_PATH) return nullptr;
  wchar_t path[MAX_PATH];
  JoinPath(path, dir, name, L'\\');
  return TLoadLibraryW(path);
}

void TPreloadSystemLibraries() {
  for (const wchar_t* name : kPreloadNames) TLoadSystemLibraryW(name);
}

bool TSetDefaultDllDirectories() {
  using Fn = BOOL(WINAPI*)(DWORD);
  static const Fn setDefault = KernelEntry<Fn>("SetDefaultDllDirectories");
  return setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

bool TLoadSystemLibraryOnceWith(const wchar_t* name, HMODULE (*load)(const wchar_t*)) {
  LoadedLibraries& loaded = Loaded();
  EnterCriticalSection(&loaded.lock);
  std::wstring key(name);
  // CharUpperW reads a pointer below 0x10000 as one character; a string's buffer never is.
  if (!key.empty()) CharUpperW(key.data());
  bool result = loaded.names.count(key) != 0;
  if (!result && load(key.c_str()) != nullptr) {
    loaded.names.insert(key);
    result = true;
  }
  LeaveCriticalSection(&loaded.lock);
  return result;
}

bool TLoadSystemLibraryOnce(const wchar_t* name) {
  return TLoadSystemLibraryOnceWith(name, TLoadSystemLibraryW);
}

void THardenLibraryLoading() {
  // The current directory leaves the search path; then the default search shrinks to the system
  // directory where Windows can do that, else the libraries that system components fetch by
  // bare name are put in place from there first.
  SetDllDirectoryW(L"");
  if (!TSetDefaultDllDirectories()) TPreloadSystemLibraries();
}

// ---- locale and process initialisation ----

LCID TRecordedLocale() {
  return recordedLocale.load(std::memory_order_acquire);
}

void TApplyThreadLocale() {
  using Fn = LANGID(WINAPI*)(LANGID);
  static const Fn setUiLanguage = KernelEntry<Fn>("SetThreadUILanguage");
  const LCID locale = recordedLocale.load(std::memory_order_acquire);
  if (setUiLanguage != nullptr) setUiLanguage(LANGIDFROMLCID(locale));
  SetThreadLocale(locale);
}

void TInitThreadLocale() {
  recordedLocale.store(GetUserDefaultLCID(), std::memory_order_release);
  TApplyThreadLocale();
}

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

const wchar_t* TGetSystemDirW() {
  static const wchar_t* const dir = [] {
    wchar_t buf[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) buf[0] = 0;  // a failure is kept like a result
    return KeepCopy(buf);
  }();
  return dir;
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
