// Windows body of crash_platform.h: what installing the crash handler asks of Windows. The
// handler itself, registered by RegisterCrashHandler, is in crash_handler_win.cpp.
#include "qvex/crash/handler/crash_platform.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "qvex/crash/crash_paths.h"
#include "qvex/crash/handler/crash_handler_win.h"
#include "qvex/process_start.h"
#include "qvex/unique_handle_win.h"

namespace qvex::crash {
namespace {

LogTime ToLogTime(const SYSTEMTIME& t) {
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace

LogTime LocalTimeNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return ToLogTime(now);
}

void RegisterInvalidParameterHandler() {
  // Looked up by name: Windows 5.1's msvcrt lacks it, and an import would keep the program from
  // starting there. The runtime's own wrapper of that name would only record the handler.
  using SetHandlerFn = void*(__cdecl*)(decltype(&InvalidParameterHandler));
  const HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
  if (crt == nullptr) return;
  const auto set = reinterpret_cast<SetHandlerFn>(
      reinterpret_cast<void*>(GetProcAddress(crt, "_set_invalid_parameter_handler")));
  if (set != nullptr) set(InvalidParameterHandler);
}

bool ExecutableOnNetwork() {
  // An empty path (the module path could not be had) is not on the network.
  return IsNetworkModulePath(
      TGetExePathW(), [](const wchar_t* root) { return GetDriveTypeW(root) == DRIVE_REMOTE; });
}

NChar* NewCrashFolder() {
  // GetTempPathW says how many characters it needs when the buffer is too small; the folder is
  // taken whole or not at all (a cut path would name some other folder).
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n == 0 || n >= buffer.size()) return nullptr;
  const bool separated = buffer[n - 1] == L'\\';
  auto* folder = new wchar_t[n + 2];
  std::wmemcpy(folder, buffer.data(), n);
  if (!separated) folder[n++] = L'\\';
  folder[n] = 0;
  return folder;
}

OsVersionNumbers ReadOsVersion() {
  OSVERSIONINFOEXA info{};
  info.dwOSVersionInfoSize = sizeof info;
  // The result is not tested: a failure leaves the zeros, "00/00/00/00/00/00".
  GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&info));
  return {info.dwMajorVersion,    info.dwMinorVersion,    info.dwBuildNumber,
          info.wServicePackMajor, info.wServicePackMinor, info.wSuiteMask};
}

uint64_t ExecutableBase() {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
}

bool OpenExecutableView(ExecutableView* view) {
  *view = ExecutableView{};
  const wchar_t* path = TGetExePathW();
  if (path == nullptr || path[0] == 0) return false;
  UniqueHandle file(CreateFileW(path, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return false;
  LARGE_INTEGER size{};
  FILETIME written{};
  SYSTEMTIME utc{}, local{};
  UniqueHandle mapping(GetFileSizeEx(file.get(), &size) && size.QuadPart > 0
                           ? CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr)
                           : nullptr);
  const void* bytes =
      mapping.valid() ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr;
  if (bytes == nullptr) return false;
  view->bytes = static_cast<const uint8_t*>(bytes);
  view->size = static_cast<uint64_t>(size.QuadPart);
  if (GetFileTime(file.get(), nullptr, nullptr, &written) && FileTimeToSystemTime(&written, &utc) &&
      SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    view->lastWrite = ToLogTime(local);
  }
  // The view holds both until CloseExecutableView.
  view->handle[0] = reinterpret_cast<intptr_t>(file.release());
  view->handle[1] = reinterpret_cast<intptr_t>(mapping.release());
  return true;
}

bool DeferExecutableFacts() {
  // The image holds OpenSSL and the C++ runtime: mapping and hashing its megabytes, and Wine's
  // drive query, took 2-10 ms of every start under Wine, while only --self and a crash need them.
  return true;
}

void CloseExecutableView(ExecutableView* view) {
  if (view->bytes != nullptr) UnmapViewOfFile(view->bytes);
  if (view->handle[1] != -1) CloseHandle(reinterpret_cast<HANDLE>(view->handle[1]));
  if (view->handle[0] != -1) CloseHandle(reinterpret_cast<HANDLE>(view->handle[0]));
  *view = ExecutableView{};
}

}  // namespace qvex::crash
