// THasher: one running digest computation, fed in pieces, with a printable byte order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hash/digest/digest_engine.h"
#include "hash/digest/hash_algo.h"
#include "qvex/native_text.h"

namespace sumrix::hash {

class THasher {
 public:
  // Calls Init(algo) unless algo is none.
  explicit THasher(HashAlgo algo = HashAlgo::none);
  THasher(const THasher&) = delete;
  THasher& operator=(const THasher&) = delete;

  // Makes the object compute `algo` from the start. Each algorithm's context is made once and
  // kept, so that a list that switches between algorithms file by file makes none anew.
  bool Init(HashAlgo algo);

  // Starts a new computation with the current algorithm; free when nothing was fed since Init.
  bool Reset();

  // Feeds `length` bytes.
  bool Update(const void* data, uint32_t length);

  // Writes the digest (DigestSize bytes, at most kMaxDigestSize) in printable order: the
  // standard order for OpenSSL's digests, the canonical big-endian form for the xxHash ones.
  // Fails without writing when the computation was already finalised.
  bool Final(uint8_t* out);

  HashAlgo algo() const { return algo_; }

 private:
  static constexpr uint32_t kEngineSlots = 9;  // one per HashAlgo value

  HashAlgo algo_ = HashAlgo::none;
  DigestEngine* engine_ = nullptr;  // algo_'s engine; null until one could be made
  std::unique_ptr<DigestEngine> engines_[kEngineSlots];  // by algorithm value
  bool fed_ = false;
  bool finalised_ = false;
  bool ready_ = false;  // the last Init succeeded: the engine may be fed and finalised
};

// Writes the lower-case hexadecimal text of `count` digest bytes and a terminator into `out`
// (room for 2 * count + 1 characters); returns 2 * count.
uint32_t HexDigest(const uint8_t* digest, uint32_t count, qvex::NChar* out);

namespace testing {
using EngineFactory = std::function<std::unique_ptr<DigestEngine>(HashAlgo)>;
// Makes THasher take its engines from `factory` (empty: from the libraries again), so that tests
// can have a digest fail at a chosen step. Tests only: the program never calls it.
void SetEngineFactory(EngineFactory factory);
}  // namespace testing

}  // namespace sumrix::hash
