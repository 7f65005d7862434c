// The libcrypto functions the EVP digests call, bound as the build says: linked in, or looked up
// in the shared library at their first use, so that a run with an xxHash digest never loads
// libcrypto at all (the POSIX counterpart of the Windows builds' delay loading).
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace sumrix::hash {

struct CryptoApi {
  decltype(&OPENSSL_init_crypto) initCrypto;
  decltype(&EVP_MD_fetch) mdFetch;
  decltype(&EVP_MD_CTX_new) contextNew;
  decltype(&EVP_MD_CTX_free) contextFree;
  decltype(&EVP_DigestInit_ex2) digestInit;
  decltype(&EVP_DigestUpdate) digestUpdate;
  decltype(&EVP_DigestFinal_ex) digestFinal;
};

// The bound functions; null when the library cannot be loaded or lacks one of them. Bound once
// per process, at the first call; any thread may call.
const CryptoApi* GetCryptoApi();

}  // namespace sumrix::hash
