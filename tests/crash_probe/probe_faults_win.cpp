// Windows faults of the crash probe, its launcher for Wine, and the dump writer's test seam.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "probe_faults.h"
#include "qvex/crash/handler/crash_dump_win.h"
#include "qvex/crash/handler/crash_handler_win.h"
#include "qvex/crash/prompt/folder_open_win.h"

namespace crash_probe {
namespace {

int dumpFailuresLeft = 0;

// Refuses the attempts the probe was told to refuse, then lets dbghelp write.
BOOL WINAPI FailingMiniDumpWriteDump(HANDLE process, DWORD pid, HANDLE file, MINIDUMP_TYPE type,
                                     PMINIDUMP_EXCEPTION_INFORMATION exception,
                                     PMINIDUMP_USER_STREAM_INFORMATION streams,
                                     PMINIDUMP_CALLBACK_INFORMATION callback) {
  if (dumpFailuresLeft != 0) {
    if (dumpFailuresLeft > 0) --dumpFailuresLeft;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  const auto write = qvex::crash::SystemMiniDumpWriteDump();
  return write != nullptr && write(process, pid, file, type, exception, streams, callback);
}

// The folder view the crash path asks for, as text: the folder and each item's path.
HRESULT WINAPI PrintFolderView(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items,
                               DWORD) {
  std::string line = "folder view: ";
  wchar_t path[MAX_PATH] = {};
  SHGetPathFromIDListW(folder, path);
  for (UINT i = 0; i <= count; ++i) {
    if (i != 0) {
      line += '|';
      path[0] = 0;
      if (items[i - 1] != nullptr) {
        SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(items[i - 1]), path);
      }
    }
    char utf8[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr, nullptr);
    line += utf8;
  }
  line += '\n';
  WriteOut(line.c_str());
  return S_OK;
}

std::wstring Widen(const char* text) {
  std::wstring wide;
  for (const char* p = text; *p != 0; ++p)
    wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return wide;
}

}  // namespace

void ReadUnmapped() {
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  VirtualFree(page, 0, MEM_RELEASE);
  (void)*static_cast<volatile int*>(page);
}

void RaiseChosen(unsigned long code) {
  RaiseException(static_cast<DWORD>(code), 0, 0, nullptr);
}

void PassInvalidParameter(const char* text) {
  // A runtime without the handler registration (Windows 5.1's msvcrt, and Wine's) calls no
  // handler either: there a bad parameter only fails the call. The probe then does what a
  // runtime with one does, so that the rest of the path is shown all the same.
  if (GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_set_invalid_parameter_handler") ==
      nullptr) {
    qvex::crash::InvalidParameterHandler(L"stream != NULL", L"fputs", L"probe", 0, 0);
  }
  // A null stream, hidden from the compiler: the runtime's parameter validation calls the
  // invalid-parameter handler.
  FILE* stream = nullptr;
  asm volatile("" : "+r"(stream));
  std::fputs(text, stream);
}

int RunInTempFolder(const char* folder, int first, int argc, char** argv) {
  const std::wstring wideFolder = Widen(folder);
  SetEnvironmentVariableW(L"TMP", wideFolder.c_str());
  SetEnvironmentVariableW(L"TEMP", wideFolder.c_str());
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH - 1);
  std::wstring command = L"\"" + std::wstring(self) + L"\"";
  for (int i = first; i < argc; ++i) command += L" \"" + Widen(argv[i]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &child)) {
    std::printf("probe start failed %lu\n", GetLastError());
    return 2;
  }
  // A crash path that hangs must not hang the test with it.
  if (WaitForSingleObject(child.hProcess, 120000) != WAIT_OBJECT_0) {
    TerminateProcess(child.hProcess, 1);
    std::printf("probe hung\n");
    return 2;
  }
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  std::printf("probe exit=%08lX\n", code);
  std::fflush(stdout);
  return 0;
}

void WriteOut(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
            nullptr);
}

bool FailDumpAttempts(int count) {
  dumpFailuresLeft = count;
  qvex::crash::testing::SetMiniDumpWriter(FailingMiniDumpWriteDump);
  return true;
}

void ParkMarkedThread() {}

void RecordFolderViews() {
  qvex::crash::testing::SetOpenFolderCall(PrintFolderView);
}

}  // namespace crash_probe
