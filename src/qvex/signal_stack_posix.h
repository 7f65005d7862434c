// An alternate signal stack for the calling thread, so that a crash on it, a stack overflow
// included, still finds stack for the crash handler (which runs on the alternate stack).
//
// POSIX only: every thread the program starts makes one at its start and keeps it until its end.
// Windows has no such thing; its crash filter runs on the faulting thread's own stack.
#pragma once

#include <cstddef>

namespace qvex {

// Bytes of every alternate signal stack: the crash handler's deepest path (the minidump's
// collector, zlib and the unwinder) fits in well under half of it.
inline constexpr size_t kSignalStackBytes = 128 * 1024;

// Makes `memory` (kSignalStackBytes, which must outlive its use) the calling thread's alternate
// signal stack. False when the system refused it.
bool UseSignalStack(void* memory);

// Gives the calling thread an alternate signal stack of its own for the object's lifetime:
// mapped with a guard page below it, set up on construction, taken down and released on
// destruction. Construct and destroy it on the same thread.
class ScopedSignalStack {
 public:
  ScopedSignalStack();
  ~ScopedSignalStack();
  ScopedSignalStack(const ScopedSignalStack&) = delete;
  ScopedSignalStack& operator=(const ScopedSignalStack&) = delete;

 private:
  void* mapping_ = nullptr;
};

}  // namespace qvex
