// crypto_api.h for builds that load the system's libcrypto at its first use (Linux): the loader
// never maps or relocates it for a run that hashes with xxHash, which is most of the start-up
// such a run would otherwise spend.
#include <openssl/opensslv.h>

#include "hash/digest/crypto_api.h"
#include "qvex/lazy_library_posix.h"

namespace sumrix::hash {

namespace {

#define SUMRIX_STRINGIZE_(x) #x
#define SUMRIX_STRINGIZE(x) SUMRIX_STRINGIZE_(x)

// The library of the major version the program was compiled against, whose interface it uses.
qvex::LazyLibrary libcrypto("libcrypto.so." SUMRIX_STRINGIZE(OPENSSL_VERSION_MAJOR));

}  // namespace

const CryptoApi* GetCryptoApi() {
  static const CryptoApi* const bound = []() -> const CryptoApi* {
    static CryptoApi api;
    const bool all = libcrypto.Bind("OPENSSL_init_crypto", &api.initCrypto) &&
                     libcrypto.Bind("EVP_MD_fetch", &api.mdFetch) &&
                     libcrypto.Bind("EVP_MD_CTX_new", &api.contextNew) &&
                     libcrypto.Bind("EVP_MD_CTX_free", &api.contextFree) &&
                     libcrypto.Bind("EVP_DigestInit_ex2", &api.digestInit) &&
                     libcrypto.Bind("EVP_DigestUpdate", &api.digestUpdate) &&
                     libcrypto.Bind("EVP_DigestFinal_ex", &api.digestFinal);
    return all ? &api : nullptr;
  }();
  return bound;
}

}  // namespace sumrix::hash
