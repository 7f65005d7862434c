// The digest algorithms the program offers, with their printed names and sizes.
#pragma once

#include <cstdint>

#include "qvex/native_text.h"

namespace sumrix::hash {

// Values are fixed: they are part of the program's interface.
enum class HashAlgo : uint32_t {
  none = 0,
  sha1 = 1,
  md5 = 2,
  sha256 = 3,
  xxhash = 4,  // XXH64, seed 0
  xxh3 = 5,    // XXH3 128-bit, seed 0, default secret
  sha512 = 6,
  sha3_256 = 7,
  sha3_512 = 8,
};

inline constexpr uint32_t kMaxDigestSize = 64;

// The printed name; "none" for none and for any value outside the table.
const qvex::NChar* AlgoName(HashAlgo algo);

// Digest size in bytes; 0 for none and for any value outside the table.
uint32_t DigestSize(HashAlgo algo);

}  // namespace sumrix::hash
