// Windows body of input_stream.h: ReadFile on synchronous handles.
#include <windows.h>

#include "qvex/input_stream.h"

namespace qvex {

FileHandle StdinHandle() {
  return GetStdHandle(STD_INPUT_HANDLE);
}

FileHandle OpenSequential(const wchar_t* path) {
  // Others may go on writing the list: it is read as far as it is.
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

int64_t ReadSequential(FileHandle input, void* buffer, uint32_t count) {
  DWORD got = 0;
  if (ReadFile(input, buffer, count, &got, nullptr)) return got;
  // A pipe whose writer has closed it ends this way, not with a read of 0 bytes.
  const DWORD err = GetLastError();
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
  return -1;
}

FileHandle ReopenStdinAsFile(bool, bool*) {
  // Windows XP has no ReOpenFile, and a handle the shell opened without overlapped reads cannot
  // serve the read ring: standard input is read with plain reads.
  return kInvalidFile;
}

}  // namespace qvex
