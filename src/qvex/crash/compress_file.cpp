// CompressFileInPlace: the same steps on every system, over the platform's InPlaceFile.
#include "qvex/crash/compress_file.h"

namespace qvex::crash {
namespace {

// The work area's room beyond the input, for a stream that comes out a little larger than its
// input; one that grows more than this leaves the file uncompressed.
constexpr uint32_t kWorkSlack = 4096;

}  // namespace

bool CompressFileInPlace(InPlaceFile& file, DeflateArena* arena) {
  uint64_t size = 0;
  // Only the low 32 bits of a larger size would compress a part of the file and then cut the
  // rest away, so such a file is left alone.
  if (!file.Size(&size) || size == 0 || size > UINT32_MAX - kWorkSlack) return false;
  const auto n = static_cast<uint32_t>(size);
  VBuf work;
  if (!work.Reserve(n + kWorkSlack, 0)) return false;
  const void* view = file.View(n);
  if (view == nullptr) return false;
  const bool compressed = DeflateToBuffer(view, n, work, arena);
  file.Unview();
  if (!compressed || !file.WriteFromStart(work.base, work.used)) return false;
  return file.Truncate(work.used);
}

}  // namespace qvex::crash
