// base64url (RFC 4648, section 5) without padding or line breaks: the encoding of the crash
// report's two compressed fields. Normal context.
#pragma once

#include <cstdint>

namespace qvex::crash {

// The output room TBase64UrlEnc needs for `n` bytes: 4 * ceil(n / 3) + 1 (the padded text and its
// terminator are written before the padding is cut).
constexpr uint64_t Base64UrlRoom(uint64_t n) {
  return 4 * ((n + 2) / 3) + 1;
}

// Writes the base64url text of the `n` bytes at `data` and a terminator into `out`, which holds
// Base64UrlRoom(n) bytes, and returns the characters before the terminator: ceil(4n / 3). On
// failure `out` holds an empty text and the result is 0. Windows encodes with crypt32's
// CryptBinaryToStringA, bound at its first call; POSIX with EncodeBase64Url.
uint32_t TBase64UrlEnc(const void* data, uint32_t n, char* out);

// The portable encoder, with the same contract as TBase64UrlEnc; it never fails.
uint32_t EncodeBase64Url(const void* data, uint32_t n, char* out);

// Turns standard base64 text (line breaks and '=' padding allowed) into base64url in `out`, which
// may be `text` itself: CR and LF are dropped, '+' becomes '-', '/' becomes '_', and the text
// ends at the first '='. Returns its length.
uint32_t Base64TextToUrl(const char* text, char* out);

}  // namespace qvex::crash
