// crypto_api.h for builds that link libcrypto in (the Windows builds, statically).
#include "hash/digest/crypto_api.h"

namespace sumrix::hash {

const CryptoApi* GetCryptoApi() {
  static const CryptoApi api{&OPENSSL_init_crypto, &EVP_MD_fetch,       &EVP_MD_CTX_new,
                             &EVP_MD_CTX_free,     &EVP_DigestInit_ex2, &EVP_DigestUpdate,
                             &EVP_DigestFinal_ex};
  return &api;
}

}  // namespace sumrix::hash
