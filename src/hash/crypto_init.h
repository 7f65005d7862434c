// The one-time set-up of the crypto library.
#pragma once

namespace sumrix::hash {

// Sets OpenSSL up once, without loading any configuration file (neither OPENSSL_CONF nor the
// build's default), so that its digests are those the library was built with. True when the
// library is ready (and GetCryptoApi() bound); later calls return the first call's result at
// once.
bool InitCryptoLibrary();

}  // namespace sumrix::hash
