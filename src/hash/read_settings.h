// The read settings: the read unit (io_unit) and the number of reads in flight (ovl) that the
// read ring can be built with. The option parser and the ring apply the same rules from here.
#pragma once

#include <cstdint>

namespace sumrix::hash {

inline constexpr uint32_t kDefaultIoUnit = 1u << 20;
inline constexpr uint32_t kDefaultOvl = 8;

inline constexpr uint32_t kRequestGranule = 32768;  // every read request is a multiple of this

// io_unit numbers (KiB) from here on do not fit the 32-bit byte count they are shifted into.
inline constexpr uint32_t kIoUnitLimitKiB = 1u << 22;

// The read unit in bytes for `kib` KiB, formed in 32 bits as the option has always been:
// kIoUnitLimitKiB and above wrap (CheckReadSettings refuses them where the number is known).
constexpr uint32_t IoUnitFromKiB(uint32_t kib) {
  return kib << 10;
}

// `n` rounded up to whole request granules.
uint32_t RoundUpToGranule(uint32_t n);

// True for the read sizes the ring handles: 32 KiB times a power of two. Any other unit would
// make rounded requests overlap the next block or overrun a slot's buffer.
bool IsValidIoUnit(uint32_t ioUnit);

// Why the ring cannot be built with some settings, in the order they are checked.
enum class ReadSettingsFault : uint8_t {
  kNone,
  kUnitPast4GiB,     // the unit as typed is 4 GiB or more: even one slot is too much
  kNoSlots,          // ovl is 0
  kUnitNotValid,     // not 32 KiB times a power of two
  kBuffersPast4GiB,  // ovl x io_unit is more than 4 GiB - 1
};

// Checks a unit of `ioUnit` bytes and `ovl` slots; `typedKiB` is the unit as the user gave it,
// before the shift into bytes (0: not given), which tells a wrapped unit from a small one.
ReadSettingsFault CheckReadSettings(uint32_t ioUnit, uint32_t ovl, uint32_t typedKiB = 0);

}  // namespace sumrix::hash
