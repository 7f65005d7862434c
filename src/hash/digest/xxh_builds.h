// The functions each instruction-set build of xxHash exports: XXH3-128 streaming. The baseline
// build, which owns state allocation and XXH64, has its own header, xxh_baseline.h.
//
// The wide builds include this header too, so it holds declarations and plain structs only: an
// inline function here would be compiled with AVX in those objects, and the linker could keep that
// copy for callers running on processors without AVX.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sumrix::hash {

// A 128-bit XXH3 value as the library returns it.
struct Xxh128Halves {
  uint64_t low;
  uint64_t high;
};

// XXH3-128 streaming over an opaque XXH3_state_t, one namespace per instruction-set build; all
// builds use the same state layout, so a state from xxh_baseline.h serves each of them.
// Reset: seed 0 and the default secret; Reset and Update report XXH_OK as true.
namespace xxh3_scalar {
bool Reset(void* state);
bool Update(void* state, const void* data, size_t length);
Xxh128Halves Digest(const void* state);
}  // namespace xxh3_scalar

namespace xxh3_sse2 {
bool Reset(void* state);
bool Update(void* state, const void* data, size_t length);
Xxh128Halves Digest(const void* state);
}  // namespace xxh3_sse2

namespace xxh3_avx2 {
bool Reset(void* state);
bool Update(void* state, const void* data, size_t length);
Xxh128Halves Digest(const void* state);
}  // namespace xxh3_avx2

namespace xxh3_avx512 {
bool Reset(void* state);
bool Update(void* state, const void* data, size_t length);
Xxh128Halves Digest(const void* state);
}  // namespace xxh3_avx512

}  // namespace sumrix::hash
