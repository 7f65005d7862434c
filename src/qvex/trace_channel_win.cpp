// Windows body of trace_channel.h: GetTickCount, the thread id, the debugger's output and, after
// a desktop start, the console.
#include <windows.h>

#include "qvex/console_win.h"
#include "qvex/trace_channel.h"

namespace qvex::trace {

uint32_t Tick32() {
  return GetTickCount();
}

uint32_t ThreadId() {
  return GetCurrentThreadId();
}

void Send(const char* line, int32_t length) {
  OutputDebugStringA(line);
  // A console handle that was redirected to a file or a pipe simply receives nothing.
  const HANDLE console = TraceConsole();
  if (console != INVALID_HANDLE_VALUE) {
    DWORD written;
    WriteConsoleA(console, line, static_cast<DWORD>(length), &written, nullptr);
  }
}

}  // namespace qvex::trace
