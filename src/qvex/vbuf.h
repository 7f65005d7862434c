// VBuf: a byte buffer that reserves address space for its maximum size at once and commits memory
// as it grows, so committed bytes never move. The base is aligned for unbuffered reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvex {

class VBuf {
 public:
  VBuf() = default;
  // Same as Reserve(initial, maximum) when either is non-zero.
  VBuf(uint32_t initial, uint32_t maximum);
  ~VBuf();
  VBuf(const VBuf&) = delete;
  VBuf& operator=(const VBuf&) = delete;

  // Frees any region held, reserves `maximum` (0: `initial`) plus 4,096 bytes and commits
  // `initial` of them. False leaves the buffer empty.
  bool Reserve(uint32_t initial, uint32_t maximum);

  // Commits the `n` bytes after the committed ones; false when that would pass the maximum or
  // the system refuses, and then nothing changes.
  bool Grow(uint32_t n);

  // Releases the whole reservation and clears the fields.
  void Free();

  // Clears the fields without releasing anything, for memory the system may still write into:
  // the region stays reserved and committed until the process ends.
  void Abandon();

  uint8_t* base = nullptr;
  uint32_t committed = 0;
  uint32_t used = 0;  // kept by the owner; the buffer itself only clears it
  uint32_t maximum = 0;

 private:
  size_t reserved_ = 0;  // bytes of address space held, as the release call needs them
};

}  // namespace qvex
