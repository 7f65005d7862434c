// Windows body of file.h: CreateFileW for overlapped, normally unbuffered reads.
#include <windows.h>

#include "qvex/file.h"

namespace qvex {

FileHandle OpenForRead(const FileRef& file, bool useCache, bool* cached) {
  // FILE_SHARE_READ only: other readers may come and go, but a file that someone has open for
  // writing is refused (ERROR_SHARING_VIOLATION) instead of being hashed while it changes.
  // FILE_FLAG_NO_BUFFERING leaves the file cache alone; it requires sector-aligned buffers,
  // offsets and request sizes, which the read ring guarantees.
  const DWORD flags = FILE_FLAG_OVERLAPPED | (useCache ? 0 : FILE_FLAG_NO_BUFFERING);
  *cached = useCache;
  return CreateFileW(file.path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

bool GetFileSize64(FileHandle file, bool /*regularOnly*/, uint64_t* size, bool* toEnd) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(file, &li)) return false;
  *size = static_cast<uint64_t>(li.QuadPart);
  // Windows has no file system whose sizes are not the files' lengths.
  *toEnd = false;
  return true;
}

int NoSizeError() {
  // Windows listings show no devices, pipes or sockets; the number says the call does not apply.
  return ERROR_INVALID_FUNCTION;
}

bool MakeReadsWait(FileHandle) {
  return true;  // overlapped reads of a file always wait for their data
}

bool IsWouldBlockError(int) {
  return false;
}

void CloseFile(FileHandle file) {
  if (file != kInvalidFile && file != nullptr) CloseHandle(file);
}

}  // namespace qvex
