// The host-independent half of base64url: the encoder and the rewriting of standard base64.
#include "qvex/crash/upload/base64url.h"

namespace qvex::crash {
namespace {

// Indexed by a six-bit value, so the order is the encoding: 0 gives 'A', 62 gives '-' and 63 gives
// '_'.
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

uint32_t EncodeBase64Url(const void* data, uint32_t n, char* out) {
  const auto* in = static_cast<const uint8_t*>(data);
  uint32_t length = 0;
  uint32_t i = 0;
  // i never passes n, so n - i cannot wrap, while i + 3 could near the top of uint32_t.
  for (; n - i >= 3; i += 3) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[length++] = kUrlAlphabet[v >> 18];
    out[length++] = kUrlAlphabet[v >> 12 & 63];
    out[length++] = kUrlAlphabet[v >> 6 & 63];
    out[length++] = kUrlAlphabet[v & 63];
  }
  // A lone byte fills two characters, its last four bits zero: 0xFF gives "_w".
  if (n - i == 1) {
    const uint32_t v = uint32_t{in[i]} << 16;
    out[length++] = kUrlAlphabet[v >> 18];
    out[length++] = kUrlAlphabet[v >> 12 & 63];
  } else if (n - i == 2) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8;
    out[length++] = kUrlAlphabet[v >> 18];
    out[length++] = kUrlAlphabet[v >> 12 & 63];
    out[length++] = kUrlAlphabet[v >> 6 & 63];
  }
  out[length] = 0;
  return length;
}

uint32_t Base64TextToUrl(const char* text, char* out) {
  uint32_t length = 0;
  // At most one character is written per character read, so writing never overtakes p and `out`
  // may be `text`.
  for (const char* p = text; *p != 0 && *p != '='; ++p) {
    if (*p == '\r' || *p == '\n') continue;
    out[length++] = *p == '+' ? '-' : *p == '/' ? '_' : *p;
  }
  out[length] = 0;
  return length;
}

}  // namespace qvex::crash
