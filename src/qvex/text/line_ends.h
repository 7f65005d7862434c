// Line-end translation for UTF-8 text written to a disk file on Windows.
#pragma once

#include <cstdint>

namespace qvex {

// Copies the terminated `src` into `dst` of `dstSize` bytes, writing each LF that does not follow
// a CR as CR LF while both bytes fit (else as LF alone). Reads at most dstSize source bytes,
// always terminates, and returns the bytes written; 0 for a null text or buffer or no room.
int32_t LfToCrLf(const char* src, char* dst, int32_t dstSize);

}  // namespace qvex
