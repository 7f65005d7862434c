// Linux body of trace_channel.h: the monotonic clock, the kernel's thread id (gettid), the system
// log.
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "qvex/trace_channel.h"

namespace qvex::trace {

uint32_t Tick32() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Truncated to 32 bits on purpose: the log works on differences, as with GetTickCount.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

uint32_t ThreadId() {
  return static_cast<uint32_t>(gettid());
}

// The system log stands in for the debugger's output: journalctl -p debug shows the lines.
// "%s" keeps a '%' in a message from being read as a format.
void Send(const char* line, int32_t) {
  syslog(LOG_USER | LOG_DEBUG, "%s", line);
}

}  // namespace qvex::trace
