#include "hash/crypto_init.h"

#include "hash/crypto_api.h"

namespace sumrix::hash {

bool InitCryptoLibrary() {
  // The program takes its settings from the command line alone. OpenSSL would otherwise read a
  // configuration file at its first fetch: the one OPENSSL_CONF names, else openssl.cnf under the
  // build's OPENSSLDIR. Either can activate other providers (or only the null one) and so change
  // or switch off every digest. Inhibiting the load before any other OpenSSL call takes the
  // library's one-time configuration step for good: later implicit loads do nothing, and with no
  // provider configured the fetches activate the built-in default provider. The library's own
  // once-guard makes concurrent first calls safe.
  static const bool ready = [] {
    const CryptoApi* api = GetCryptoApi();
    return api != nullptr && api->initCrypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  }();
  return ready;
}

}  // namespace sumrix::hash
