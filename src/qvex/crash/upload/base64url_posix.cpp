// POSIX body of TBase64UrlEnc: the portable encoder (there is no system one to bind).
#include "qvex/crash/upload/base64url.h"

namespace qvex::crash {

uint32_t TBase64UrlEnc(const void* data, uint32_t n, char* out) {
  return EncodeBase64Url(data, n, out);
}

}  // namespace qvex::crash
