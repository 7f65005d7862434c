// A bump allocator over memory reserved at installation: the crash path's only working memory.
//
// Crash context: Allocate and Reset only move an offset, so they are safe in a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvex::crash {

class MinidumpArena {
 public:
  MinidumpArena() = default;
  MinidumpArena(void* base, size_t size) : base_(static_cast<uint8_t*>(base)), size_(size) {}

  // `count` zero-filled objects of T, aligned for T; null when the arena is used up.
  template <typename T>
  T* Allocate(size_t count) {
    size_t at = (used_ + alignof(T) - 1) & ~(alignof(T) - 1);
    if (at > size_ || count > (size_ - at) / sizeof(T)) return nullptr;
    used_ = at + count * sizeof(T);
    std::memset(base_ + at, 0, count * sizeof(T));
    return reinterpret_cast<T*>(base_ + at);
  }

  // All the free bytes, for a read of unknown length; Keep then returns what it did not use.
  char* Rest(size_t* size) {
    *size = size_ - used_;
    return reinterpret_cast<char*>(base_ + used_);
  }
  void Keep(size_t size) { used_ += size < size_ - used_ ? size : size_ - used_; }

  void Reset() { used_ = 0; }
  size_t used() const { return used_; }
  const uint8_t* base() const { return base_; }
  size_t size() const { return size_; }

 private:
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  size_t used_ = 0;
};

}  // namespace qvex::crash
