// DigestEngine: one library's streaming digest behind the few calls THasher makes. One engine
// holds one algorithm's context for its whole life and computes with it again after each Start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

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

// The engine of one of OpenSSL's EVP digests (sha1, md5, sha256, sha512, sha3_256, sha3_512);
// null for any other algorithm, or when the library lacks the digest or memory runs out.
std::unique_ptr<DigestEngine> CreateEvpEngine(HashAlgo algo);

// The engine of an xxHash digest (xxhash: XXH64, xxh3: XXH3-128, both seed 0) in canonical,
// big-endian order; null for any other algorithm or when memory runs out.
std::unique_ptr<DigestEngine> CreateXxhEngine(HashAlgo algo);

namespace testing {
using EngineFactory = std::function<std::unique_ptr<DigestEngine>(HashAlgo)>;
// Makes THasher take its engines from `factory` (empty: from the libraries again), so that tests
// can have a digest fail at a chosen step. Tests only: the program never calls it.
void SetEngineFactory(EngineFactory factory);
}  // namespace testing

}  // namespace sumrix::hash
