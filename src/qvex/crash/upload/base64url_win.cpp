// Windows body of TBase64UrlEnc: crypt32's CryptBinaryToStringA, bound at its first call by the
// delay-import thunk, then rewritten into base64url.
#include <windows.h>
// After windows.h, which wincrypt.h needs.
#include <wincrypt.h>

#include <cstdlib>

#include "qvex/crash/upload/base64url.h"

namespace qvex::crash {

uint32_t TBase64UrlEnc(const void* data, uint32_t n, char* out) {
  out[0] = 0;
  // Twice the input and a few bytes hold the text with its line break after every 64 characters.
  const uint64_t room = uint64_t{n} * 2 + 5;
  if (room > UINT32_MAX) return 0;
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(room)));
  if (text == nullptr) return 0;
  DWORD length = static_cast<DWORD>(room);
  const bool ok = CryptBinaryToStringA(static_cast<const BYTE*>(data), n, CRYPT_STRING_BASE64, text,
                                       &length) != FALSE;
  const uint32_t written = ok ? Base64TextToUrl(text, out) : 0;
  std::free(text);
  return written;
}

}  // namespace qvex::crash
