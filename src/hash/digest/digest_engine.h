// DigestEngine: one library's streaming digest behind the few calls THasher makes. One engine
// holds one algorithm's context for its whole life and computes with it again after each Start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash/digest/hash_algo.h"

namespace sumrix::hash {

class DigestEngine {
 public:
  virtual ~DigestEngine() = default;

  // Begins a new computation, dropping whatever was fed before. False when the library refuses.
  virtual bool Start() = 0;

  // Feeds `length` (> 0) bytes to the computation begun by Start.
  virtual bool Update(const void* data, size_t length) = 0;

  // Writes the digest (DigestSize bytes of the algorithm) in printable order. The computation is
  // spent afterwards: only Start may follow.
  virtual bool Finish(uint8_t* out) = 0;
};

}  // namespace sumrix::hash
