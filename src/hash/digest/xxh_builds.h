// The functions each build of xxHash exports: XXH3-128 streaming in one build per instruction
// set, and the baseline build that owns state allocation and XXH64.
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
// builds use the same state layout, so a state from xxh_baseline serves each of them.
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

// The baseline build: state allocation for XXH3 (shared by every variant) and all of XXH64.
namespace xxh_baseline {
// A new XXH3_state_t, or null when memory runs out.
void* Xxh3CreateState();
// Frees a state from Xxh3CreateState; null is allowed.
void Xxh3FreeState(void* state);

// A new XXH64_state_t, or null when memory runs out.
void* Xxh64CreateState();
// Frees a state from Xxh64CreateState; null is allowed.
void Xxh64FreeState(void* state);
// Seed 0; true on XXH_OK.
bool Xxh64Reset(void* state);
// True on XXH_OK.
bool Xxh64Update(void* state, const void* data, size_t length);
// The 64-bit value of the bytes fed since Xxh64Reset; the state may be fed further.
uint64_t Xxh64Digest(const void* state);
}  // namespace xxh_baseline

}  // namespace sumrix::hash
