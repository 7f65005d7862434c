// DynBuf: a heap byte buffer for the crash report's form body, the HTTP reply and the parts of a
// split URL. Normal context only (it allocates).
#pragma once

#include <cstdint>

namespace qvex::crash {

class DynBuf {
 public:
  DynBuf() = default;
  ~DynBuf() { Free(); }
  DynBuf(const DynBuf&) = delete;
  DynBuf& operator=(const DynBuf&) = delete;

  // Frees the old block and empties the buffer; for n > 0 then takes n bytes from the heap and
  // zeroes the first two and the last two of them (fewer when n is smaller). False, with the
  // buffer empty, when the heap refuses; n = 0 is true.
  bool Alloc(uint32_t n);

  // Alloc(n), then copies n bytes of `source` when one is given and sets used = n.
  bool Assign(const void* source, uint32_t n);

  // Releases the block and empties all three members.
  void Free();

  uint8_t* data = nullptr;  // null when empty
  uint32_t size = 0;        // bytes allocated
  uint32_t used = 0;        // bytes in use
};

}  // namespace qvex::crash
