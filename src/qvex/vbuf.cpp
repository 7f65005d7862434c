// VBuf: reserve once, commit as the buffer grows.
#include "qvex/vbuf.h"

#include <cstddef>

#include "qvex/virtual_memory.h"

namespace qvex {

namespace {
// The reservation has one page more than the maximum, so a reader that rounds its last request up
// to a whole page never touches memory outside the reservation.
constexpr uint64_t kSlack = 4096;
}  // namespace

VBuf::VBuf(uint32_t initial, uint32_t maximum) {
  if (initial != 0 || maximum != 0) Reserve(initial, maximum);
}

VBuf::~VBuf() {
  Free();
}

bool VBuf::Reserve(uint32_t initial, uint32_t max) {
  Free();
  if (max == 0) max = initial;
  const uint64_t want = uint64_t{max} + kSlack;
  if (want > SIZE_MAX) return false;  // a 32-bit process cannot hold 4 GiB plus a page
  void* p = ReserveAddressSpace(static_cast<size_t>(want));
  if (!p) return false;
  base = static_cast<uint8_t*>(p);
  reserved_ = static_cast<size_t>(want);
  maximum = max;
  return Grow(initial);
}

bool VBuf::Grow(uint32_t n) {
  if (uint64_t{committed} + n > maximum) return false;
  if (n != 0 && !CommitMemory(base + committed, n)) return false;
  committed += n;
  return true;
}

void VBuf::Free() {
  if (base) ReleaseAddressSpace(base, reserved_);
  Abandon();
}

void VBuf::Abandon() {
  base = nullptr;
  committed = used = maximum = 0;
  reserved_ = 0;
}

}  // namespace qvex
