// OpenSSL's EVP digests as a DigestEngine.
#pragma once

#include <memory>

#include "hash/digest/digest_engine.h"
#include "hash/digest/hash_algo.h"

namespace sumrix::hash {

// The engine of one of OpenSSL's EVP digests (sha1, md5, sha256, sha512, sha3_256, sha3_512);
// null for any other algorithm, or when the library lacks the digest or memory runs out.
std::unique_ptr<DigestEngine> CreateEvpEngine(HashAlgo algo);

}  // namespace sumrix::hash
