// The baseline build of xxHash: XXH3 state allocation, shared by every XXH3 variant, and all of
// XXH64. Like xxh_builds.h, declarations only: nothing here may be compiled with wide flags.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace sumrix::hash {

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
