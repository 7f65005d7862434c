// Windows body of final_write.h.
//
// A write to a pipe waits for the pipe's reader, and Windows offers no way to make a write to an
// anonymous pipe give up after a while. So the write runs on a thread of its own, and the caller
// waits for it only as long as the bounds allow; a thread left behind in its write ends with the
// process. Its job, the bytes copied, lives in memory of its own from VirtualAlloc (never on the
// caller's stack, which the caller leaves, nor on the heap, which a crash may have left broken),
// released once the thread has ended in time. A disk file is written directly.
//
// To a console the bytes are UTF-16 text, written with WriteConsoleW, as the runtime writes the
// program's wide standard error; where the console refuses them (Wine's terminal), they go out
// as bytes like redirected output.
#include <windows.h>

#include <cstring>

#include "qvex/final_write.h"
#include "qvex/unique_handle_win.h"

namespace qvex {
namespace {

// How often the caller looks at the thread's progress.
constexpr DWORD kLookMs = 50;
// The thread only writes: a small stack does.
constexpr SIZE_T kWriterStack = 64 * 1024;

struct WriteJob {
  HANDLE stream;
  bool console;
  DWORD size;
  volatile LONG done;
  char bytes[1];  // `size` bytes from here
};

// Writes from the job's bytes until all are out or the stream fails.
bool WriteSome(HANDLE stream, bool* console, const char* bytes, DWORD size, DWORD* written) {
  *written = 0;
  if (*console) {
    DWORD chars = 0;
    if (WriteConsoleW(stream, bytes, size / sizeof(wchar_t), &chars, nullptr)) {
      *written = chars * sizeof(wchar_t);
      return true;
    }
    *console = false;  // not a console after all: the bytes as they are
  }
  return WriteFile(stream, bytes, size, written, nullptr) != 0;
}

DWORD WINAPI RunWriteJob(void* arg) {
  auto* job = static_cast<WriteJob*>(arg);
  bool console = job->console;
  for (DWORD done = 0; done < job->size;) {
    DWORD written = 0;
    if (!WriteSome(job->stream, &console, job->bytes + done, job->size - done, &written) ||
        written == 0) {
      break;
    }
    done += written;
    InterlockedExchange(&job->done, static_cast<LONG>(done));
  }
  return 0;
}

size_t WriteDirectly(HANDLE stream, const char* bytes, DWORD size) {
  bool console = false;
  DWORD done = 0;
  while (done < size) {
    DWORD written = 0;
    if (!WriteSome(stream, &console, bytes + done, size - done, &written) || written == 0) break;
    done += written;
  }
  return done;
}

}  // namespace

size_t FinalWrite(intptr_t stream, const void* bytes, size_t count) {
  const auto handle = reinterpret_cast<HANDLE>(stream);
  // Final writes are a batch or a line: far below 2 GiB.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || count == 0 || count > 0x7FFFFFFF) {
    return 0;
  }
  const DWORD lastError = GetLastError();
  DWORD mode = 0;
  const bool console = GetConsoleMode(handle, &mode) != 0;
  auto size = static_cast<DWORD>(count);
  if (console) size &= ~DWORD{1};
  if (!console && GetFileType(handle) == FILE_TYPE_DISK) {
    const size_t done = WriteDirectly(handle, static_cast<const char*>(bytes), size);
    SetLastError(lastError);
    return done;
  }

  void* memory =
      VirtualAlloc(nullptr, sizeof(WriteJob) + size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) return 0;
  auto* job = static_cast<WriteJob*>(memory);
  job->stream = handle;
  job->console = console;
  job->size = size;
  job->done = 0;
  std::memcpy(job->bytes, bytes, size);
  const UniqueHandle thread(CreateThread(nullptr, kWriterStack, RunWriteJob, job,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) {
    VirtualFree(memory, 0, MEM_RELEASE);
    SetLastError(lastError);
    return 0;
  }

  // GetTickCount, not the 64-bit tick: its fallback takes a lock, and differences of a few
  // seconds survive the 32-bit wrap.
  const DWORD start = GetTickCount();
  DWORD lastProgress = start;
  LONG seen = 0;
  bool ended = false;
  for (;;) {
    ended = WaitForSingleObject(thread.get(), kLookMs) == WAIT_OBJECT_0;
    const DWORD now = GetTickCount();
    const LONG done = job->done;
    if (done != seen) {
      seen = done;
      lastProgress = now;
    }
    if (ended || now - lastProgress >= kFinalWriteStallMs || now - start >= kFinalWriteTotalMs) {
      break;
    }
  }
  const auto done = static_cast<size_t>(job->done);
  // A thread still writing keeps its job, and ends with the process.
  if (ended) VirtualFree(memory, 0, MEM_RELEASE);
  SetLastError(lastError);
  return done;
}

}  // namespace qvex
