// The held-back bytes of standard output: one static buffer, appended to by the main thread and
// taken by it or by the crash path.
#include "qvex/output_batch.h"

#include <atomic>
#include <cstring>

namespace qvex {

namespace {

// A few hundred result lines: one write per batch instead of one per line, and little enough
// that a reader of a pipe sees lines come steadily.
constexpr size_t kBatchBytes = 64 * 1024;

char batch[kBatchBytes];
std::atomic<size_t> batched{0};

}  // namespace

bool BatchAppend(const char* bytes, size_t count) {
  const size_t used = batched.load(std::memory_order_relaxed);
  if (count > kBatchBytes - used) return false;
  std::memcpy(batch + used, bytes, count);
  // Published after the copy: the crash path writes only bytes that are complete.
  batched.store(used + count, std::memory_order_release);
  return true;
}

size_t BatchTake(const char** bytes) {
  *bytes = batch;
  return batched.exchange(0, std::memory_order_acq_rel);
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
  if (BatchAppend(bytes, count)) return true;
  if (!BatchFlush()) return false;
  return BatchAppend(bytes, count) || WriteStdoutBytes(bytes, count);
}

}  // namespace qvex
