// DynBuf over the C heap.
#include "qvex/crash/dyn_buf.h"

#include <cstdlib>
#include <cstring>

namespace qvex::crash {

bool DynBuf::Alloc(uint32_t n) {
  Free();
  if (n == 0) return true;
  data = static_cast<uint8_t*>(std::malloc(n));
  if (data == nullptr) return false;
  size = n;
  // Both ends are zeroed so that a text or a 16-bit count read at either end finds a terminator
  // even before anything is written.
  const uint32_t edge = n < 2 ? n : 2;
  std::memset(data, 0, edge);
  std::memset(data + n - edge, 0, edge);
  return true;
}

bool DynBuf::Assign(const void* source, uint32_t n) {
  if (!Alloc(n)) return false;
  if (source != nullptr && n != 0) {
    std::memcpy(data, source, n);
    used = n;
  }
  return true;
}

void DynBuf::Free() {
  std::free(data);
  data = nullptr;
  size = used = 0;
}

}  // namespace qvex::crash
