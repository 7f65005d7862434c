/*
 * Rounds request sizes up to granules and reports the first rule that ring settings break.
 */
#include "hash/read_settings.h"

namespace sumrix::hash {

uint32_t RoundUpToGranule(uint32_t n) {
  const uint64_t granules = (uint64_t{n} + kRequestGranule - 1) / kRequestGranule;
  return static_cast<uint32_t>(granules * kRequestGranule);
}

bool IsValidIoUnit(uint32_t ioUnit) {
  // Three granules fail: 98304 & 98303 leaves 65536.
  return ioUnit >= kRequestGranule && (ioUnit & (ioUnit - 1)) == 0;
}

ReadSettingsFault CheckReadSettings(uint32_t ioUnit, uint32_t ovl, uint32_t typedKiB) {
  // Must come first: 4194336 KiB wraps to 32768 bytes, which would pass as valid.
  if (typedKiB >= kIoUnitLimitKiB) return ReadSettingsFault::kUnitPast4GiB;
  if (ovl == 0) return ReadSettingsFault::kNoSlots;
  if (!IsValidIoUnit(ioUnit)) return ReadSettingsFault::kUnitNotValid;
  // 4096 slots of 1 MiB make 2^32, which 32 bits would wrap to 0.
  if (uint64_t{ovl} * ioUnit > UINT32_MAX) return ReadSettingsFault::kBuffersPast4GiB;
  return ReadSettingsFault::kNone;
}

}  // namespace sumrix::hash
