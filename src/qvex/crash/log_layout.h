// The two layouts of the crash log: the 32-bit x86 one (i686 build) and the 64-bit one that the
// x86-64 builds of every system write, so that one reader serves them all. Crash-safe throughout.
#pragma once

#include <cstdint>

namespace qvex::crash {

struct LogLayout {
  int32_t wordBytes;  // 4 or 8: the size of a register, a pointer and a stack word

  // Hexadecimal digits of a pointer ("%p" of the build the layout belongs to).
  constexpr int32_t PointerDigits() const { return 2 * wordBytes; }
  // Addresses wrap at the layout's width.
  constexpr uint64_t Wrap(uint64_t address) const {
    return wordBytes == 4 ? address & 0xFFFFFFFFu : address;
  }
};

inline constexpr LogLayout kLayout32{4};
inline constexpr LogLayout kLayout64{8};
// The layout this build writes.
inline constexpr LogLayout kNativeLayout{static_cast<int32_t>(sizeof(void*))};

}  // namespace qvex::crash
