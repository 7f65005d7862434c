// The baseline build of xxHash: XXH3 state allocation, shared by every XXH3 variant, and XXH64.
#include "hash/digest/xxh_baseline.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sumrix::hash::xxh_baseline {

void* Xxh3CreateState() {
  return XXH3_createState();
}

void Xxh3FreeState(void* state) {
  XXH3_freeState(static_cast<XXH3_state_t*>(state));
}

void* Xxh64CreateState() {
  return XXH64_createState();
}

void Xxh64FreeState(void* state) {
  XXH64_freeState(static_cast<XXH64_state_t*>(state));
}

bool Xxh64Reset(void* state) {
  return XXH64_reset(static_cast<XXH64_state_t*>(state), 0) == XXH_OK;
}

bool Xxh64Update(void* state, const void* data, size_t length) {
  return XXH64_update(static_cast<XXH64_state_t*>(state), data, length) == XXH_OK;
}

uint64_t Xxh64Digest(const void* state) {
  return XXH64_digest(static_cast<const XXH64_state_t*>(state));
}

}  // namespace sumrix::hash::xxh_baseline
