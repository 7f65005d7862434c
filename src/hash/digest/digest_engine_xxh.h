// xxHash's XXH64 and XXH3-128 as DigestEngines.
#pragma once

#include <memory>

#include "hash/digest/digest_engine.h"
#include "hash/digest/hash_algo.h"

namespace sumrix::hash {

// The engine of an xxHash digest (xxhash: XXH64, xxh3: XXH3-128, both seed 0) in canonical,
// big-endian order; null for any other algorithm or when memory runs out.
std::unique_ptr<DigestEngine> CreateXxhEngine(HashAlgo algo);

}  // namespace sumrix::hash
