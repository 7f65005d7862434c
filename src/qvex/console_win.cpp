// Windows body of console.h and console_win.h: wide text to a console, UTF-8 everywhere else
// (with CR LF in a disk file), never a byte-order mark.
//
// The system runs a console control handler (Ctrl-C, Ctrl-Break, closing the console) on a thread
// of its own while the main thread goes on. Once StopFlushes has installed one, a lock keeps the
// two apart: the main thread holds it while it touches the held-back bytes or writes, and the
// handler takes it, a bounded time at most, and keeps it while the process ends.
#include "qvex/console_win.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "qvex/console.h"
#include "qvex/final_write.h"
#include "qvex/kernel_entry_win.h"
#include "qvex/output_batch.h"
#include "qvex/status_line.h"
#include "qvex/text/line_ends.h"
#include "qvex/unique_handle_win.h"

namespace qvex {

namespace {

// Both start invalid; SetupConsole and the first message fill them, and they are kept for the
// whole process.
HANDLE cachedOutput = INVALID_HANDLE_VALUE;
HANDLE traceConsole = INVALID_HANDLE_VALUE;
// The cached output handle's file type, which cannot change: asked once, not for every line.
DWORD cachedType = FILE_TYPE_UNKNOWN;

// How long the control handler waits for the main thread to let go of the output.
constexpr DWORD kStopWaitMs = 2000;

CRITICAL_SECTION outputLock;
bool locking = false;  // StopFlushes ran: the lock guards the output

void CacheOutput(HANDLE output) {
  cachedOutput = output;
  cachedType = GetFileType(output);
}

}  // namespace

OutputGuard::OutputGuard() {
  if (locking) EnterCriticalSection(&outputLock);
}

OutputGuard::~OutputGuard() {
  if (locking) LeaveCriticalSection(&outputLock);
}

bool WriteStdoutBytes(const char* bytes, size_t length) {
  // Batches and messages are far below 4 GiB.
  auto count = static_cast<DWORD>(length);
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(cachedOutput, bytes, count, &written, nullptr)) return false;
    if (written == 0) {
      // Nothing taken and no error given: trying again would spin.
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

bool IsOutputRedirected(bool diskOnly) {
  const DWORD type = cachedOutput != INVALID_HANDLE_VALUE
                         ? cachedType
                         : GetFileType(GetStdHandle(STD_OUTPUT_HANDLE));
  switch (type) {
    case FILE_TYPE_DISK:
      return true;
    case FILE_TYPE_PIPE:
      return !diskOnly;
    default:
      return false;  // a console, another character device such as NUL, or no handle
  }
}

bool StartedFromConsole() {
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_CHAR) return true;
  // A console that was made for this process alone (a start from the desktop shell) lists only
  // this process; one shared with a command interpreter lists both. A failure (0) counts as a
  // desktop start, and so does a kernel32 without the call: it is looked up rather than imported
  // because not every Windows 5.1 is known to export it, and an import it lacks would keep the
  // program from starting there at all.
  using Fn = DWORD(WINAPI*)(LPDWORD, DWORD);
  static const Fn processList = KernelEntry<Fn>("GetConsoleProcessList");
  DWORD ids[3];
  return processList != nullptr && processList(ids, 3) > 1;
}

bool SetupConsole() {
  if (cachedOutput != INVALID_HANDLE_VALUE) return true;
  CacheOutput(GetStdHandle(STD_OUTPUT_HANDLE));
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && !AllocConsole()) return false;
  // Attaching or allocating a console replaces the standard handles of a process that had no
  // console, unless they were redirected; then the redirection stays the output.
  if (!IsOutputRedirected(false)) CacheOutput(GetStdHandle(STD_OUTPUT_HANDLE));
  traceConsole =
      cachedOutput == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE : GetStdHandle(STD_ERROR_HANDLE);
  return true;
}

void* TraceConsole() {
  return traceConsole;
}

namespace {

// `text` as redirected output carries it: UTF-8, with CR LF line ends in a disk file. False
// when the text cannot be converted.
bool EncodeRedirected(const wchar_t* text, int wideLength, std::unique_ptr<char[]>* bytes,
                      size_t* count) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  std::unique_ptr<char[]> utf8(new char[static_cast<size_t>(n) + 1]);
  WideCharToMultiByte(CP_UTF8, 0, text, wideLength, utf8.get(), n, nullptr, nullptr);
  utf8[n] = 0;
  if (IsOutputRedirected(true)) {
    // A disk file gets Windows line ends; at worst every byte is a LF and doubles. LfToCrLf
    // stops at a NUL, and the lines of -z end with one: each NUL-ended piece goes on its own.
    const int32_t room = 2 * n + 2;
    std::unique_ptr<char[]> crlf(new char[static_cast<size_t>(room)]);
    int32_t out = 0;
    for (int32_t at = 0; at < n;) {
      out += LfToCrLf(utf8.get() + at, crlf.get() + out, room - 1 - out);
      at += static_cast<int32_t>(std::strlen(utf8.get() + at));
      if (at < n) crlf[out++] = 0;  // the NUL that ended the piece
      ++at;
    }
    *count = static_cast<size_t>(out);
    *bytes = std::move(crlf);
    return true;
  }
  // Pipes and character devices get the bytes with LF alone, as the next program expects.
  *count = static_cast<size_t>(n);
  *bytes = std::move(utf8);
  return true;
}

int WideLength(size_t length) {
  // Messages are far below 2 GiB; the cut only keeps the casts honest.
  return length > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<int>(length);
}

}  // namespace

bool WriteStdout(const wchar_t* text, size_t length) {
  const OutputGuard guard;
  if (cachedOutput == INVALID_HANDLE_VALUE) CacheOutput(GetStdHandle(STD_OUTPUT_HANDLE));
  const int wideLength = WideLength(length);

  if (!IsOutputRedirected(false)) {
    // A console shows UTF-16 as it is, whatever its code page. WriteConsoleW fails on anything
    // that is not a console (a character device such as NUL, or a terminal under Wine); the
    // text then goes out as UTF-8 like redirected output.
    DWORD written;
    if (!FlushStdout()) return false;
    if (WriteConsoleW(cachedOutput, text, static_cast<DWORD>(wideLength), &written, nullptr)) {
      return true;
    }
  }
  // With no standard output at all (a null or invalid handle) the write fails like any other.
  std::unique_ptr<char[]> bytes;
  size_t count = 0;
  if (!EncodeRedirected(text, wideLength, &bytes, &count)) return false;
  return BatchWrite(bytes.get(), count);
}

bool QueueStdout(const wchar_t* text, size_t length) {
  const OutputGuard guard;
  if (cachedOutput == INVALID_HANDLE_VALUE) CacheOutput(GetStdHandle(STD_OUTPUT_HANDLE));
  if (!IsOutputRedirected(false)) return WriteStdout(text, length);  // the lock is recursive
  std::unique_ptr<char[]> bytes;
  size_t count = 0;
  if (!EncodeRedirected(text, WideLength(length), &bytes, &count)) return false;
  return BatchQueue(bytes.get(), count);
}

bool FlushStdout() {
  const OutputGuard guard;
  return BatchFlush();
}

bool FlushStdoutIfDue() {
  const OutputGuard guard;
  return BatchFlushIfDue();
}

void FlushStdoutAfterCrash() {
  EraseStatusLineFinal();
  if (cachedOutput == INVALID_HANDLE_VALUE) return;
  const char* bytes;
  const size_t count = BatchTake(&bytes);
  if (count > 0) FinalWrite(reinterpret_cast<intptr_t>(cachedOutput), bytes, count);
}

bool StdoutIsTerminal() {
  return !IsOutputRedirected(false);
}

namespace {

BOOL WINAPI OnConsoleStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // The main thread may be in the middle of a line or a write: it gets a bounded time to finish
  // it. The lock is then kept, so that nothing is written after the held-back bytes; it is never
  // had when the main thread waits in a write that the output does not take.
  bool held = false;
  for (DWORD waited = 0; !(held = TryEnterCriticalSection(&outputLock)) && waited < kStopWaitMs;
       waited += 10) {
    Sleep(10);
  }
  // The crash path's final write: it gives up on a pipe whose reader has stalled, which would
  // otherwise keep the process from ending.
  if (held) FlushStdoutAfterCrash();
  // The system's own handling goes on, and ends the process as it ends it without this handler.
  return FALSE;
}

// The system's part in RaiseConsoleStop: the handler, then, unless it took the event, the end
// of the process as the default handling ends it.
DWORD WINAPI RunConsoleStop(void* event) {
  if (!OnConsoleStop(static_cast<DWORD>(reinterpret_cast<uintptr_t>(event)))) {
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
  return 0;
}

}  // namespace

void testing::RaiseConsoleStop(unsigned long event) {
  // The thread runs on its own; its handle is not needed and closes at once.
  const UniqueHandle thread(CreateThread(nullptr, 0, RunConsoleStop,
                                         reinterpret_cast<void*>(uintptr_t{event}), 0, nullptr));
}

void StopFlushes() {
  if (locking) return;
  InitializeCriticalSection(&outputLock);
  locking = true;
  SetConsoleCtrlHandler(OnConsoleStop, TRUE);
}

}  // namespace qvex
