#include "hash/digest/hash_algo.h"

namespace sumrix::hash {
namespace {

struct AlgoInfo {
  const qvex::NChar* name;
  uint32_t digest_size;
};

// Indexed by the enumeration's value.
constexpr AlgoInfo kAlgos[] = {
    {NT("none"), 0},    {NT("sha1"), 20},     {NT("md5"), 16},
    {NT("sha256"), 32}, {NT("xxhash"), 8},    {NT("xxh3"), 16},
    {NT("sha512"), 64}, {NT("sha3_256"), 32}, {NT("sha3_512"), 64},
};
constexpr uint32_t kAlgoCount = sizeof(kAlgos) / sizeof(kAlgos[0]);

// The value may come from outside the enumeration (a cast number), so it is bounded here.
const AlgoInfo& InfoOf(HashAlgo algo) {
  const auto index = static_cast<uint32_t>(algo);
  return kAlgos[index < kAlgoCount ? index : 0];
}

}  // namespace

const qvex::NChar* AlgoName(HashAlgo algo) {
  return InfoOf(algo).name;
}

uint32_t DigestSize(HashAlgo algo) {
  return InfoOf(algo).digest_size;
}

}  // namespace sumrix::hash
