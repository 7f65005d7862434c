// Picks the XXH3 build for this processor. Runs before anything is known about the processor,
// so it must itself use only the baseline instruction set.
#if !defined(__x86_64__) && !defined(__i386__)
#error "the XXH3 selector probes x86 processors only"
#endif
#if defined(__AVX__) || defined(__AVX2__) || defined(__AVX512F__)
#error "xxh3_dispatch.cpp must be compiled for the baseline instruction set, without AVX flags"
#endif

#include "hash/digest/xxh3_dispatch.h"

#include <cpuid.h>

#include <atomic>

#include "hash/digest/xxh_baseline.h"

namespace sumrix::hash {
namespace {

constexpr int kScalar = 0;
constexpr int kSse2 = 1;
constexpr int kAvx2 = 2;
constexpr int kAvx512 = 3;

// XCR0 bits the OS sets when it saves the register state on a context switch: SSE and AVX
// (bits 1, 2) for AVX2; additionally opmask, ZMM0-15 upper halves and ZMM16-31 for AVX-512.
constexpr uint64_t kXcr0Avx = 0x6;
constexpr uint64_t kXcr0Avx512 = 0xE6;

uint64_t ReadXcr0() {
  uint32_t eax = 0;
  uint32_t edx = 0;
  // Inline rather than _xgetbv: the intrinsic needs -mxsave, which this file must not get.
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

int ProbeLevel() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid_count fails where CPUID itself is missing (early 32-bit processors).
  if (!__get_cpuid_count(0, 0, &eax, &ebx, &ecx, &edx) || eax == 0) return kScalar;
  const unsigned max_leaf = eax;

  __get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx);
  if ((edx & bit_SSE2) == 0) return kScalar;
  int level = kSse2;

  constexpr unsigned kXsaveEnabled = bit_XSAVE | bit_OSXSAVE;
  if (max_leaf >= 7 && (ecx & kXsaveEnabled) == kXsaveEnabled) {
    __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
    const uint64_t xcr0 = ReadXcr0();
    if ((ebx & bit_AVX2) != 0 && (xcr0 & kXcr0Avx) == kXcr0Avx) {
      level = kAvx2;
      if ((ebx & bit_AVX512F) != 0 && (xcr0 & kXcr0Avx512) == kXcr0Avx512) level = kAvx512;
    }
  }
  return level;
}

// Indexed by level. Constant-initialised, so it is usable from any static constructor.
constexpr Xxh3Ops kXxh3ByLevel[] = {
    {&xxh_baseline::Xxh3CreateState, &xxh_baseline::Xxh3FreeState, &xxh3_scalar::Reset,
     &xxh3_scalar::Update, &xxh3_scalar::Digest, kScalar},
    {&xxh_baseline::Xxh3CreateState, &xxh_baseline::Xxh3FreeState, &xxh3_sse2::Reset,
     &xxh3_sse2::Update, &xxh3_sse2::Digest, kSse2},
    {&xxh_baseline::Xxh3CreateState, &xxh_baseline::Xxh3FreeState, &xxh3_avx2::Reset,
     &xxh3_avx2::Update, &xxh3_avx2::Digest, kAvx2},
    {&xxh_baseline::Xxh3CreateState, &xxh_baseline::Xxh3FreeState, &xxh3_avx512::Reset,
     &xxh3_avx512::Update, &xxh3_avx512::Digest, kAvx512},
};

constexpr Xxh64Ops kXxh64Ops = {&xxh_baseline::Xxh64CreateState, &xxh_baseline::Xxh64FreeState,
                                &xxh_baseline::Xxh64Reset, &xxh_baseline::Xxh64Update,
                                &xxh_baseline::Xxh64Digest};

const Xxh3Ops* OpsForLevel(int level) {
  return (level >= kSse2 && level <= kAvx512) ? &kXxh3ByLevel[level] : &kXxh3ByLevel[kScalar];
}

// The bound table; a function-local static, so concurrent first users wait for one probe. An
// atomic only because the test hook may rebind it.
std::atomic<const Xxh3Ops*>& BoundSlot() {
  static std::atomic<const Xxh3Ops*> slot{OpsForLevel(XxhFeatureLevel())};
  return slot;
}

}  // namespace

int XxhFeatureLevel() {
  static const int level = ProbeLevel();
  return level;
}

const Xxh3Ops& BoundXxh3Ops() {
  return *BoundSlot().load(std::memory_order_acquire);
}

const Xxh64Ops& BoundXxh64Ops() {
  return kXxh64Ops;
}

namespace testing {

bool ForceXxh3Level(int level) {
  if (level > XxhFeatureLevel()) return false;
  BoundSlot().store(OpsForLevel(level < 0 ? XxhFeatureLevel() : level), std::memory_order_release);
  return true;
}

}  // namespace testing
}  // namespace sumrix::hash
