#include "hash/digest/hasher.h"

#include <utility>

#include "hash/digest/digest_engine_evp.h"
#include "hash/digest/digest_engine_xxh.h"

namespace sumrix::hash {
namespace {

testing::EngineFactory& InjectedFactory() {
  static testing::EngineFactory factory;
  return factory;
}

// The engine that computes `algo`; null for none, for values outside the table, and when the
// library cannot give one.
std::unique_ptr<DigestEngine> CreateEngine(HashAlgo algo) {
  if (InjectedFactory()) return InjectedFactory()(algo);
  switch (algo) {
    case HashAlgo::sha1:
    case HashAlgo::md5:
    case HashAlgo::sha256:
    case HashAlgo::sha512:
    case HashAlgo::sha3_256:
    case HashAlgo::sha3_512:
      return CreateEvpEngine(algo);
    case HashAlgo::xxhash:
    case HashAlgo::xxh3:
      return CreateXxhEngine(algo);
    case HashAlgo::none:
      break;
  }
  return nullptr;
}

}  // namespace

void testing::SetEngineFactory(EngineFactory factory) {
  InjectedFactory() = std::move(factory);
}

THasher::THasher(HashAlgo algo) {
  if (algo != HashAlgo::none) Init(algo);
}

bool THasher::Init(HashAlgo algo) {
  // An engine belongs to its algorithm and is started again in place; a value outside the
  // table has none.
  algo_ = algo;
  fed_ = false;
  finalised_ = false;
  ready_ = false;
  const auto index = static_cast<uint32_t>(algo);
  engine_ = nullptr;
  if (index >= kEngineSlots) return false;
  if (engines_[index] == nullptr) engines_[index] = CreateEngine(algo);
  engine_ = engines_[index].get();
  if (engine_ == nullptr) return false;
  ready_ = engine_->Start();
  return ready_;
}

bool THasher::Reset() {
  if (ready_ && !fed_ && !finalised_) return true;
  // Also retries an Init that failed, so a hasher is never left half-initialised.
  return Init(algo_);
}

bool THasher::Update(const void* data, uint32_t length) {
  fed_ = true;
  // After Final the library state is spent: OpenSSL would absorb into a padded state.
  if (!ready_ || finalised_) return false;
  if (length == 0) return true;
  return engine_->Update(data, length);
}

bool THasher::Final(uint8_t* out) {
  if (finalised_) return false;
  finalised_ = true;
  if (!ready_) return false;
  return engine_->Finish(out);
}

uint32_t HexDigest(const uint8_t* digest, uint32_t count, qvex::NChar* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < count; ++i) {
    out[2 * i] = static_cast<qvex::NChar>(kDigits[digest[i] >> 4]);
    out[2 * i + 1] = static_cast<qvex::NChar>(kDigits[digest[i] & 0xF]);
  }
  out[2 * count] = 0;
  return 2 * count;
}

}  // namespace sumrix::hash
