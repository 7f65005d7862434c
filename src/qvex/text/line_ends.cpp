/*
 * Translates line ends in one forward pass, looking back one source character at each LF.
 */
#include "qvex/text/line_ends.h"

namespace qvex {

int32_t LfToCrLf(const char* src, char* dst, int32_t dstSize) {
  if (src == nullptr || dst == nullptr || dstSize <= 0) return 0;
  const int32_t limit = dstSize - 1;  // the terminator's byte
  int32_t out = 0;
  for (int32_t in = 0; in < dstSize && src[in] != 0 && out < limit; ++in) {
    const char c = src[in];
    // With dstSize 4, "ab\n" reaches its LF at out 2 and limit 3, so no CR is added.
    if (c == '\n' && (in == 0 || src[in - 1] != '\r') && out + 2 <= limit) dst[out++] = '\r';
    dst[out++] = c;
  }
  dst[out] = 0;
  return out;
}

}  // namespace qvex
