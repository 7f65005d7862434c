// The held-back bytes of standard output: one static buffer, appended to by the main thread and
// taken by it, by the crash path or by the stop path.
#include "qvex/output_batch.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "qvex/console.h"
#include "qvex/tick.h"

namespace qvex {

namespace {

// A few hundred result lines: one write per batch instead of one per line, and little enough
// that a reader of a pipe sees lines come steadily.
constexpr size_t kBatchBytes = 64 * 1024;

// The longest a line waits in the batch while the program works: a reader of a slow walk sees
// its lines come at least this often.
uint64_t holdMs = 1000;  // a test may change it

char batch[kBatchBytes];
std::atomic<size_t> batched{0};
uint64_t heldSince = 0;  // when the oldest bytes held back were queued

// The append in progress: its bytes, how many, and the batch's size when it began. A signal
// handler that interrupts it on the same thread finds it here and completes it.
std::atomic<const char*> appendBytes{nullptr};
size_t appendCount = 0;
size_t appendBase = 0;

}  // namespace

void testing::SetHoldBackMs(uint64_t ms) {
  holdMs = ms;
}

bool BatchAppend(const char* bytes, size_t count) {
  const size_t used = batched.load(std::memory_order_relaxed);
  if (count > kBatchBytes - used) return false;
  // The fences order these steps for a signal handler on this thread, which sees them in
  // program order.
  appendCount = count;
  appendBase = used;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  appendBytes.store(bytes, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(batch + used, bytes, count);
  // Published after the copy: the crash path writes only bytes that are complete.
  batched.store(used + count, std::memory_order_release);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  appendBytes.store(nullptr, std::memory_order_relaxed);
  return true;
}

size_t BatchTake(const char** bytes) {
  *bytes = batch;
  return batched.exchange(0, std::memory_order_acq_rel);
}

void BatchCompleteAppend() {
  const char* bytes = appendBytes.load(std::memory_order_relaxed);
  if (bytes == nullptr) return;
  appendBytes.store(nullptr, std::memory_order_relaxed);
  // Published already when the batch has grown past where the append began.
  if (batched.load(std::memory_order_relaxed) != appendBase) return;
  // A plain loop: memcpy is not on every system's list of calls a signal handler may make.
  for (size_t i = 0; i < appendCount; ++i) batch[appendBase + i] = bytes[i];
  batched.store(appendBase + appendCount, std::memory_order_release);
}

bool BatchFlush() {
  const char* bytes;
  const size_t count = BatchTake(&bytes);
  return count == 0 || WriteStdoutBytes(bytes, count);
}

bool BatchWrite(const char* bytes, size_t count) {
  if (BatchAppend(bytes, count)) return BatchFlush();
  return BatchFlush() && WriteStdoutBytes(bytes, count);
}

bool BatchQueue(const char* bytes, size_t count) {
  // One clock reading per line: the monotonic clock costs a few nanoseconds, far less than the
  // line's formatting.
  const uint64_t now = TGetTick64();
  if (batched.load(std::memory_order_relaxed) == 0) heldSince = now;
  if (!BatchAppend(bytes, count)) {
    if (!BatchFlush()) return false;
    heldSince = now;
    if (!BatchAppend(bytes, count)) return WriteStdoutBytes(bytes, count);
  }
  return now - heldSince < holdMs || BatchFlush();
}

bool BatchFlushIfDue() {
  if (batched.load(std::memory_order_relaxed) == 0) return true;
  return TGetTick64() - heldSince < holdMs || BatchFlush();
}

}  // namespace qvex
