// zlib compression of a memory range into a VBuf: the crash dump on disk and the log tail of the
// crash report travel as zlib streams (RFC 1950).
//
// DeflateToBuffer is crash-safe when it is given a DeflateArena: zlib then takes its memory from
// the arena, which the caller reserved in advance, and calls nothing else. Without an arena zlib
// allocates with malloc (normal context only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvex/vbuf.h"

namespace qvex::crash {

// Bytes a DeflateArena needs for one DeflateToBuffer with the settings used here (15-bit window,
// memory level 8): zlib's documented 256 KiB plus its state, with room to spare.
inline constexpr size_t kDeflateArenaBytes = 288 * 1024;

// A bump allocator over memory the caller owns. Freeing is a no-op; DeflateToBuffer starts it
// afresh on each call. Crash-safe.
class DeflateArena {
 public:
  // `memory` holds `size` bytes, aligned for any type, and outlives the arena.
  DeflateArena(void* memory, size_t size) : base_(static_cast<uint8_t*>(memory)), size_(size) {}

  // Forgets every allocation.
  void Reset() { used_ = 0; }
  // `bytes` from the arena, aligned to 16; null when the arena is exhausted.
  void* Allocate(size_t bytes);
  // The most bytes the arena has handed out at once since it was made.
  size_t peak() const { return peak_; }

 private:
  uint8_t* base_;
  size_t size_;
  size_t used_ = 0;
  size_t peak_ = 0;
};

// Compresses `length` bytes at `source` into the committed bytes of `out` with zlib (level 6,
// zlib wrapper, 15-bit window, memory level 8, default strategy). True when the whole stream fit;
// out.used is then its length. False when zlib fails or the committed space is too small.
bool DeflateToBuffer(const void* source, uint32_t length, VBuf& out, DeflateArena* arena = nullptr);

}  // namespace qvex::crash
