// crypto_api.h for builds that load the system's libcrypto at its first use (Linux): the loader
// never maps or relocates it for a run that hashes with xxHash, which is most of the start-up
// such a run would otherwise spend.
#include <openssl/opensslv.h>

#include "hash/crypto_api.h"
#include "qvex/lazy_library.h"

namespace sumrix::hash {

namespace {

#define SUMRIX_STRINGIZE_(x) #x
#define SUMRIX_STRINGIZE(x) SUMRIX_STRINGIZE_(x)

// The library of the major version the program was compiled against, whose interface it uses.
qvex::LazyLibrary libcrypto("libcrypto.so." SUMRIX_STRINGIZE(OPENSSL_VERSION_MAJOR));

template <class Fn>
bool Bind(Fn* fn, const char* name) {
  *fn = reinterpret_cast<Fn>(libcrypto.Symbol(name));
  return *fn != nullptr;
}

}  // namespace

const CryptoApi* GetCryptoApi() {
  static const CryptoApi* const bound = []() -> const CryptoApi* {
    static CryptoApi api;
    const bool all =
        Bind(&api.initCrypto, "OPENSSL_init_crypto") && Bind(&api.mdFetch, "EVP_MD_fetch") &&
        Bind(&api.contextNew, "EVP_MD_CTX_new") && Bind(&api.contextFree, "EVP_MD_CTX_free") &&
        Bind(&api.digestInit, "EVP_DigestInit_ex2") &&
        Bind(&api.digestUpdate, "EVP_DigestUpdate") && Bind(&api.digestFinal, "EVP_DigestFinal_ex");
    return all ? &api : nullptr;
  }();
  return bound;
}

}  // namespace sumrix::hash
