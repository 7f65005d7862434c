// The trace log's host-independent part: line buffers, the prefix and the cut.
#include "qvex/trace_log.h"

#include <atomic>

#include "qvex/text/format.h"
#include "qvex/trace_channel.h"

namespace qvex {
namespace {

constexpr uint32_t kTraceLineBuffers = 16;

// Static: the trace must work on the crash path, where nothing can be allocated.
char traceLineBuffers[kTraceLineBuffers][kTraceLineBytes];
std::atomic<uint32_t> traceLineCounter{0};

// Read before main, the origin of every time in the log.
const uint32_t traceStartTick = trace::Tick32();

}  // namespace

char* NextTraceLineBuffer() {
  const uint32_t n = traceLineCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  return traceLineBuffers[n % kTraceLineBuffers];
}

int32_t FormatTraceLine(char* buf, uint32_t elapsedMs, uint32_t threadId, const char* fmt,
                        va_list ap) {
  const int32_t p =
      FormatBounded(buf, kTraceLineBytes, "%04d.%02d: [%4x]: ", static_cast<int>(elapsedMs / 1000),
                    static_cast<int>(elapsedMs % 1000 / 10), threadId);
  return p + FormatBoundedV(buf + p, kTraceLineBytes - 1 - p, fmt, ap);
}

void TraceMsg(const char* fmt, ...) {
  char* buf = NextTraceLineBuffer();
  // Unsigned: a tick counter that wrapped since start still gives the right difference.
  const uint32_t elapsed = trace::Tick32() - traceStartTick;
  va_list ap;
  va_start(ap, fmt);
  const int32_t length = FormatTraceLine(buf, elapsed, trace::ThreadId(), fmt, ap);
  va_end(ap);
  trace::Send(buf, length);
}

}  // namespace qvex
