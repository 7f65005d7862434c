// OpenSSL's EVP digests as a DigestEngine.
#include "hash/digest/digest_engine_evp.h"

#include "hash/digest/crypto_api.h"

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
      // The program takes its settings from the command line alone. OpenSSL would otherwise
      // read a configuration file at its first fetch: the one OPENSSL_CONF names, else
      // openssl.cnf under the build's OPENSSLDIR. Either can activate other providers (or only
      // the null one) and so change or switch off every digest. Inhibiting the load before any
      // other OpenSSL call takes the library's one-time configuration step for good: later
      // implicit loads do nothing, and with no provider configured the fetches activate the
      // built-in default provider. This runs once per process (the static below).
      const CryptoApi* api = GetCryptoApi();
      if (api == nullptr || api->initCrypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return;
      for (uint32_t i = 0; i < kAlgoSlots; ++i) {
        if (const char* name = OpenSslName(static_cast<HashAlgo>(i))) {
          md[i] = api->mdFetch(nullptr, name, nullptr);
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
  EvpEngine(const CryptoApi& api, const EVP_MD* md, EVP_MD_CTX* context)
      : api_(api), md_(md), context_(context) {}
  ~EvpEngine() override { api_.contextFree(context_); }
  EvpEngine(const EvpEngine&) = delete;
  EvpEngine& operator=(const EvpEngine&) = delete;

  bool Start() override { return api_.digestInit(context_, md_, nullptr) == 1; }

  bool Update(const void* data, size_t length) override {
    return api_.digestUpdate(context_, data, length) == 1;
  }

  bool Finish(uint8_t* out) override {
    unsigned int written = 0;
    return api_.digestFinal(context_, out, &written) == 1;
  }

 private:
  const CryptoApi& api_;
  const EVP_MD* md_;
  EVP_MD_CTX* context_;  // one per engine, reused by every Start
};

}  // namespace

std::unique_ptr<DigestEngine> CreateEvpEngine(HashAlgo algo) {
  // A digest was fetched only if the library could be bound.
  const EVP_MD* md = FetchedDigest(algo);
  if (md == nullptr) return nullptr;
  const CryptoApi& api = *GetCryptoApi();
  EVP_MD_CTX* context = api.contextNew();
  if (context == nullptr) return nullptr;
  return std::make_unique<EvpEngine>(api, md, context);
}

}  // namespace sumrix::hash
