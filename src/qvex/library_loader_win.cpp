// Windows body of library_loader_win.h: system libraries loaded by full path, the load-once set,
// the preload for systems whose default search cannot be limited, and the thread locale that every
// load puts back.
//
// Entry points that old Windows versions lack are looked up in kernel32 (already mapped, so
// nothing is loaded) at their first use. Once-per-process values are function-local statics: C++
// makes their initialisation thread-safe.
#include <windows.h>

#include <atomic>
#include <set>
#include <string>

#include "qvex/kernel_entry_win.h"
#include "qvex/library_loader_win.h"
#include "qvex/text/path_join.h"
#include "qvex/trace_log.h"

namespace qvex {
namespace {

std::atomic<LCID> recordedLocale{0};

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

const wchar_t* TGetSystemDirW() {
  // Filled once and kept until the process ends; a failure is kept like a result (empty).
  struct SystemDir {
    SystemDir() {
      const UINT n = GetSystemDirectoryW(text, MAX_PATH);
      if (n == 0 || n >= MAX_PATH) text[0] = 0;
    }
    wchar_t text[MAX_PATH] = {};
  };
  static const SystemDir dir;
  return dir.text;
}

// ---- thread locale ----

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

}  // namespace qvex
