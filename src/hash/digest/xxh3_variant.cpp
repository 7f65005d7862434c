// One instruction-set build of xxHash's XXH3-128 streaming functions.
//
// This folder's CMakeLists.txt compiles this file once per variant, setting XXH_VECTOR, the
// matching target flags and SUMRIX_XXH3_NS, the namespace of xxh_builds.h that the build defines.
// With XXH_INLINE_ALL every xxHash function is static to this object, so its wide instructions
// never reach code that runs before the processor has been probed.
#include "hash/digest/xxh_builds.h"

// GCC 12's AVX-512 headers build their "undefined" vectors by self-initialisation, and the
// warning about it escapes the system-header filter once inlined here (GCC PR 105593).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define XXH_INLINE_ALL
#include <xxhash.h>

#ifndef SUMRIX_XXH3_NS
#error "SUMRIX_XXH3_NS must name the variant's namespace (set by the CMakeLists.txt)"
#endif

// The target flags and the vector choice travel separately on the command line; a build whose
// flags lack the instructions would silently fall back or fail deep inside xxhash.h.
#if XXH_VECTOR == XXH_AVX512 && !defined(__AVX512F__)
#error "the AVX-512 build of XXH3 needs -mavx512f"
#elif XXH_VECTOR == XXH_AVX2 && !defined(__AVX2__)
#error "the AVX2 build of XXH3 needs -mavx2"
#elif XXH_VECTOR == XXH_SSE2 && !defined(__SSE2__)
#error "the SSE2 build of XXH3 needs -msse2"
#endif

namespace sumrix::hash::SUMRIX_XXH3_NS {

bool Reset(void* state) {
  return XXH3_128bits_reset(static_cast<XXH3_state_t*>(state)) == XXH_OK;
}

bool Update(void* state, const void* data, size_t length) {
  return XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, length) == XXH_OK;
}

Xxh128Halves Digest(const void* state) {
  const XXH128_hash_t hash = XXH3_128bits_digest(static_cast<const XXH3_state_t*>(state));
  return {hash.low64, hash.high64};
}

}  // namespace sumrix::hash::SUMRIX_XXH3_NS
