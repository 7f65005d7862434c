// OpenSSL's EVP digests as a DigestEngine.
#include <openssl/evp.h>

#include "hash/crypto_init.h"
#include "hash/digest_engine.h"

namespace sumrix::hash {
namespace {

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

constexpr uint32_t kAlgoSlots = static_cast<uint32_t>(HashAlgo::sha3_512) + 1;

// OpenSSL's digest for `algo`, or null when the library does not offer it. This is the program's
// only fetch of a digest: each is fetched explicitly, once per process, since the EVP_sha256()-
// style objects make every EVP_DigestInit_ex2 fetch the implementation again, and the program
// starts a computation once per file. Kept until the process ends.
const EVP_MD* FetchedDigest(HashAlgo algo) {
  struct Fetched {
    EVP_MD* md[kAlgoSlots] = {};
    Fetched() {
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

class EvpEngine final : public DigestEngine {
 public:
  EvpEngine(const EVP_MD* md, EVP_MD_CTX* context) : md_(md), context_(context) {}
  ~EvpEngine() override { EVP_MD_CTX_free(context_); }
  EvpEngine(const EvpEngine&) = delete;
  EvpEngine& operator=(const EvpEngine&) = delete;

  bool Start() override { return EVP_DigestInit_ex2(context_, md_, nullptr) == 1; }

  bool Update(const void* data, size_t length) override {
    return EVP_DigestUpdate(context_, data, length) == 1;
  }

  bool Finish(uint8_t* out) override {
    unsigned int written = 0;
    return EVP_DigestFinal_ex(context_, out, &written) == 1;
  }

 private:
  const EVP_MD* md_;
  EVP_MD_CTX* context_;  // one per engine, reused by every Start
};

}  // namespace

std::unique_ptr<DigestEngine> CreateEvpEngine(HashAlgo algo) {
  const EVP_MD* md = FetchedDigest(algo);
  if (md == nullptr) return nullptr;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return nullptr;
  return std::make_unique<EvpEngine>(md, context);
}

}  // namespace sumrix::hash
