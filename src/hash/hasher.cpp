/*
 * Computes file digests behind one interface, with OpenSSL, XXH64 or XXH3 doing the work. The
 * algorithm picks an engine, and the same choice is repeated when the context is created, fed,
 * finished and freed, since the context is an untyped pointer. Init prepares the state, Update
 * absorbs bytes in order, Final writes the raw digest once, and Reset makes the hasher usable for
 * the next input. Raw digest bytes become text separately, in HexDigest.
 */
#include "hash/hasher.h"

#include <openssl/evp.h>

#include "hash/crypto_init.h"
#include "hash/xxh3_dispatch.h"

namespace sumrix::hash {
namespace {

enum class Engine { none, openssl, xxh64, xxh3 };

Engine EngineOf(HashAlgo algo) {
  switch (algo) {
    case HashAlgo::sha1:
    case HashAlgo::md5:
    case HashAlgo::sha256:
    case HashAlgo::sha512:
    case HashAlgo::sha3_256:
    case HashAlgo::sha3_512:
      return Engine::openssl;
    case HashAlgo::xxhash:
      return Engine::xxh64;
    case HashAlgo::xxh3:
      return Engine::xxh3;
    case HashAlgo::none:
      break;
  }
  return Engine::none;
}

// Null for the algorithms OpenSSL does not handle here, which leaves their entries in the fetched
// table null.
const char* OpenSslName(HashAlgo algo) {
  switch (algo) {
    case HashAlgo::sha1:
      return "SHA1";
    case HashAlgo::md5:
      return "MD5";
    case HashAlgo::sha256:
      return "SHA256";
    case HashAlgo::sha512:
      return "SHA512";
    case HashAlgo::sha3_256:
      return "SHA3-256";
    case HashAlgo::sha3_512:
      return "SHA3-512";
    default:
      return nullptr;
  }
}

// Sizes a table indexed by the enum's value, so sha3_512 has to stay the highest OpenSSL
// algorithm: one numbered above it would get null from FetchedDigest.
constexpr uint32_t kAlgoSlots = static_cast<uint32_t>(HashAlgo::sha3_512) + 1;

// OpenSSL's digest for `algo`, or null when the library does not offer it. Fetched explicitly
// once per process: the EVP_sha256()-style objects make every EVP_DigestInit_ex2 fetch the
// implementation again, and the program re-initialises once per file. Kept until the process
// ends.
const EVP_MD* FetchedDigest(HashAlgo algo) {
  struct Fetched {
    EVP_MD* md[kAlgoSlots] = {};
    Fetched() {
      // The static is built only once, so a failure here leaves every entry null for the rest of
      // the process, and Init then fails for each OpenSSL algorithm.
      if (!InitCryptoLibrary()) return;
      for (uint32_t i = 0; i < kAlgoSlots; ++i) {
        if (const char* name = OpenSslName(static_cast<HashAlgo>(i))) {
          md[i] = EVP_MD_fetch(nullptr, name, nullptr);
        }
      }
    }
  };
  static const Fetched fetched;
  const auto index = static_cast<uint32_t>(algo);
  return index < kAlgoSlots ? fetched.md[index] : nullptr;
}

// Writes the lowest byte last: 0x0102 gives six zero bytes, then 01, 02.
void StoreBigEndian64(uint64_t value, uint8_t* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

}  // namespace

// The result of Init is dropped here; a failure shows later, as false from Update and Final.
THasher::THasher(HashAlgo algo) {
  if (algo != HashAlgo::none) Init(algo);
}

THasher::~THasher() {
  FreeContext();
}

bool THasher::Init(HashAlgo algo) {
  // A context belongs to its algorithm; the same algorithm re-initialises it in place.
  if (algo_ != algo) FreeContext();
  algo_ = algo;
  // Cleared before any early return below, so that after a failed Init both Update and Final
  // refuse to touch the context.
  fed_ = false;
  finalised_ = false;
  ready_ = false;

  switch (EngineOf(algo)) {
    case Engine::openssl: {
      const EVP_MD* md = FetchedDigest(algo);
      if (md == nullptr) return false;
      if (context_ == nullptr) context_ = EVP_MD_CTX_new();
      if (context_ == nullptr) return false;
      ready_ = EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(context_), md, nullptr) == 1;
      break;
    }
    case Engine::xxh64: {
      const Xxh64Ops& ops = BoundXxh64Ops();
      if (context_ == nullptr) context_ = ops.create_state();
      if (context_ == nullptr) return false;
      ready_ = ops.reset(context_);
      break;
    }
    case Engine::xxh3: {
      const Xxh3Ops& ops = BoundXxh3Ops();
      if (context_ == nullptr) context_ = ops.create_state();
      if (context_ == nullptr) return false;
      ready_ = ops.reset(context_);
      break;
    }
    case Engine::none:
      break;
  }
  return ready_;
}

bool THasher::Reset() {
  // A state that is initialised and has seen no Update or Final is already fresh, so the work is
  // skipped.
  if (ready_ && !fed_ && !finalised_) return true;
  // Also retries an Init that failed, so a hasher is never left half-initialised.
  return Init(algo_);
}

bool THasher::Update(const void* data, uint32_t length) {
  // Set even when the call is refused or empty; the next Reset then initialises again.
  fed_ = true;
  // After Final the library state is spent: OpenSSL would absorb into a padded state.
  if (!ready_ || finalised_) return false;
  if (length == 0) return true;

  switch (EngineOf(algo_)) {
    case Engine::openssl:
      return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, length) == 1;
    case Engine::xxh64:
      return BoundXxh64Ops().update(context_, data, length);
    case Engine::xxh3:
      return BoundXxh3Ops().update(context_, data, length);
    case Engine::none:
      break;
  }
  return false;
}

bool THasher::Final(uint8_t* out) {
  if (finalised_) return false;
  // Set before the readiness check, so a failed Final also uses up the hasher until Init or Reset.
  finalised_ = true;
  if (!ready_) return false;

  switch (EngineOf(algo_)) {
    case Engine::openssl: {
      unsigned int written = 0;
      return EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), out, &written) == 1;
    }
    case Engine::xxh64:
      // Canonical form: most significant byte first, whatever the host's byte order.
      StoreBigEndian64(BoundXxh64Ops().digest(context_), out);
      return true;
    case Engine::xxh3: {
      const Xxh128Halves hash = BoundXxh3Ops().digest(context_);
      // The high half goes first, making 16 bytes that read as one big-endian 128-bit number.
      StoreBigEndian64(hash.high, out);
      StoreBigEndian64(hash.low, out + 8);
      return true;
    }
    case Engine::none:
      break;
  }
  return false;
}

// Must run while algo_ still names the algorithm that created the context, because that selects
// the matching free function.
void THasher::FreeContext() {
  if (context_ != nullptr) {
    switch (EngineOf(algo_)) {
      case Engine::openssl:
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
        break;
      case Engine::xxh64:
        BoundXxh64Ops().free_state(context_);
        break;
      case Engine::xxh3:
        BoundXxh3Ops().free_state(context_);
        break;
      case Engine::none:
        break;
    }
  }
  context_ = nullptr;
  algo_ = HashAlgo::none;
  ready_ = false;
}

// Needs room for 2 * count + 1 characters, and the returned length leaves out the terminator. A
// byte 0xA7 becomes "a7", high nibble first; a count of 0 writes just the terminator.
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
