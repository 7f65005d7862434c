// Loading system libraries by full path, the load-once set and the start-up's preload, run for
// real (under Wine on this machine).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "qvex/library_loader_win.h"
#include "qvex/process_start.h"

namespace qvex {
namespace {

// Unloads a library this test loaded, so that a later GetModuleHandleW shows whether anything
// loaded it again. Gives up after a few references, as a library something else holds stays.
bool UnloadFully(const wchar_t* name) {
  for (int i = 0; i < 16; ++i) {
    HMODULE module = GetModuleHandleW(name);
    if (module == nullptr) return true;
    FreeLibrary(module);
  }
  return GetModuleHandleW(name) == nullptr;
}

std::vector<std::wstring> loadRequests;
bool failLoads = false;

HMODULE CountingLoader(const wchar_t* name) {
  loadRequests.push_back(name);
  return failLoads ? nullptr : TLoadSystemLibraryW(name);
}

TEST(LibraryLoaderTest, SystemLibraryIsLoadedByFullPathFromTheSystemDirectory) {
  const std::wstring dir = TGetSystemDirW();
  ASSERT_FALSE(dir.empty());
  HMODULE module = TLoadSystemLibraryW(L"wininet.dll");
  ASSERT_NE(module, nullptr);
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
  EXPECT_EQ(CompareStringOrdinal(path, -1, (dir + L"\\wininet.dll").c_str(), -1, TRUE), CSTR_EQUAL)
      << path;
  EXPECT_EQ(TLoadSystemLibraryW(L"sumrix-no-such-library.dll"), nullptr);
  // Too long to join within MAX_PATH: nothing is loaded rather than a cut path.
  EXPECT_EQ(TLoadSystemLibraryW(std::wstring(MAX_PATH, L'a').c_str()), nullptr);
}

TEST(LibraryLoaderTest, LoadOnceLoadsANameOnceWhateverItsCase) {
  loadRequests.clear();
  failLoads = false;
  EXPECT_TRUE(TLoadSystemLibraryOnceWith(L"msimg32.dll", CountingLoader));
  EXPECT_TRUE(TLoadSystemLibraryOnceWith(L"MSIMG32.DLL", CountingLoader));
  EXPECT_TRUE(TLoadSystemLibraryOnceWith(L"MsImg32.Dll", CountingLoader));
  // The loader saw the upper-cased name, once.
  EXPECT_EQ(loadRequests, std::vector<std::wstring>{L"MSIMG32.DLL"});
}

TEST(LibraryLoaderTest, FailedLoadOnceIsTriedAgain) {
  loadRequests.clear();
  failLoads = true;
  EXPECT_FALSE(TLoadSystemLibraryOnceWith(L"version.dll", CountingLoader));
  EXPECT_FALSE(TLoadSystemLibraryOnceWith(L"version.dll", CountingLoader));
  failLoads = false;
  EXPECT_TRUE(TLoadSystemLibraryOnceWith(L"version.dll", CountingLoader));
  EXPECT_TRUE(TLoadSystemLibraryOnceWith(L"version.dll", CountingLoader));
  EXPECT_EQ(loadRequests.size(), 3u);
}

TEST(LibraryLoaderTest, RealLoadOnceLeavesTheSecondCallWithoutALoad) {
  ASSERT_TRUE(TLoadSystemLibraryOnce(L"wininet.dll"));
  ASSERT_NE(GetModuleHandleW(L"wininet.dll"), nullptr);
  if (!UnloadFully(L"wininet.dll")) GTEST_SKIP() << "wininet.dll is held by something else";
  EXPECT_TRUE(TLoadSystemLibraryOnce(L"WININET.DLL"));
  EXPECT_EQ(GetModuleHandleW(L"wininet.dll"), nullptr) << "the second call loaded it again";
  EXPECT_FALSE(TLoadSystemLibraryOnce(L"sumrix-no-such-library.dll"));
}

TEST(LibraryLoaderTest, PreloadLoadsTheFiveFromTheSystemDirectory) {
  const wchar_t* names[] = {L"iertutil.dll", L"cryptbase.dll", L"urlmon.dll", L"cscapi.dll",
                            L"SspiCli.dll"};
  TPreloadSystemLibraries();
  const std::wstring dir = TGetSystemDirW();
  int found = 0;
  for (const wchar_t* name : names) {
    const std::wstring path = dir + L"\\" + name;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;  // not here
    ++found;
    HMODULE module = GetModuleHandleW(name);
    ASSERT_NE(module, nullptr) << "not preloaded: " << static_cast<const void*>(name);
    wchar_t loaded[MAX_PATH];
    GetModuleFileNameW(module, loaded, MAX_PATH);
    EXPECT_EQ(CompareStringOrdinal(loaded, -1, path.c_str(), -1, TRUE), CSTR_EQUAL);
  }
  EXPECT_GT(found, 0);
}

TEST(LibraryLoaderTest, LoadsPutBackTheRecordedThreadLocale) {
  TInitProcess();
  ASSERT_TRUE(TIsProcessInitialized());
  const LCID recorded = TRecordedLocale();
  ASSERT_NE(recorded, 0u);
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
  TLoadSystemLibraryW(L"sumrix-no-such-library.dll");
  EXPECT_EQ(GetThreadLocale(), recorded);
}

TEST(ProcessStartWinTest, FactsOfTheProcess) {
  // Wine keeps its own settings under this key; Windows has none.
  HKEY key;
  const bool wineKey =
      RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Wine", 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (wineKey) RegCloseKey(key);
  EXPECT_EQ(TIsWine(), wineKey);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  EXPECT_STREQ(TGetExePathW(), self);
  EXPECT_TRUE(TSetDefaultDllDirectories());  // Windows 8 on, and Wine, have it
}

}  // namespace
}  // namespace qvex
