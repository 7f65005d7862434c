// Short-lived texts that nobody releases.
//
// Each operation keeps its results in a process-wide ring of slots. A returned text stays valid
// until the same operation has been called as many more times as its ring has slots, from any
// thread together: use it at once (print it, pass it on) and keep none. Any thread may call these.
#pragma once

#include <atomic>
#include <cstdint>

#include "qvex/text/utf.h"

namespace qvex {

inline constexpr uint32_t kFormatTempSlots = 64;
inline constexpr uint32_t kConvertTempSlots = 8;

// The formatted text, cut at 4,095 bytes.
const char* FormatTemp(const char* fmt, ...);

// Utf16ToUtf8Dup of `src`, kept in the UTF-8 ring.
const char* Utf16ToUtf8Temp(const char16_t* src);

// Utf8ToUtf16Dup of `src`, kept in the UTF-16 ring.
const char16_t* Utf8ToUtf16Temp(const char* src);

template <Utf16Wchar C>
inline const char* Utf16ToUtf8Temp(const C* src) {
  return Utf16ToUtf8Temp(reinterpret_cast<const char16_t*>(src));
}

// Utf8ToUtf16Temp<wchar_t>(src): the same text seen as wchar_t.
template <Utf16Wchar C>
inline const C* Utf8ToUtf16Temp(const char* src) {
  return reinterpret_cast<const C*>(Utf8ToUtf16Temp(src));
}

namespace detail {

// A ring of N owned texts. Put takes the next slot by an atomic increment and swaps the text in
// atomically, so concurrent callers take different slots and each old text is released once.
// The slots are never released at exit: a text may still be in use by another thread then.
template <class T, uint32_t N>
class TextRing {
 public:
  // Stores `text` (allocated with new[]) in the next slot, releases the slot's old text and
  // returns `text`.
  T* Put(T* text) {
    const uint32_t slot = counter_.fetch_add(1, std::memory_order_relaxed) % N;
    delete[] slots_[slot].exchange(text, std::memory_order_acq_rel);
    return text;
  }

  // The text in slot i (tests look at it).
  const T* Slot(uint32_t i) const { return slots_[i % N].load(std::memory_order_acquire); }

 private:
  // The 32-bit counter wraps at a multiple of N, so the slot order goes on unbroken.
  static_assert((uint64_t{1} << 32) % N == 0);
  std::atomic<uint32_t> counter_{0};
  std::atomic<T*> slots_[N] = {};
};

}  // namespace detail

}  // namespace qvex
