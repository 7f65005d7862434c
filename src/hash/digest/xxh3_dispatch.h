// The xxHash operations the program uses, with XXH3 bound once per process to the widest
// instruction-set build that the processor and the operating system both support.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "hash/digest/xxh_builds.h"

namespace sumrix::hash {

// XXH3-128 streaming operations of one build. Every table shares one state allocator.
struct Xxh3Ops {
  void* (*create_state)();
  void (*free_state)(void* state);
  bool (*reset)(void* state);  // seed 0, default secret
  bool (*update)(void* state, const void* data, size_t length);
  Xxh128Halves (*digest)(const void* state);
  int level;  // the XxhFeatureLevel this build is for
};

// XXH64 streaming operations (seed 0); they need no per-processor build.
struct Xxh64Ops {
  void* (*create_state)();
  void (*free_state)(void* state);
  bool (*reset)(void* state);
  bool (*update)(void* state, const void* data, size_t length);
  uint64_t (*digest)(const void* state);
};

// The processor's XXH3 level: 0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512 (the CPU supports the
// instructions and the OS saves their registers). Probed on the first call, then cached.
int XxhFeatureLevel();

// The XXH3 operations of this process: the build for XxhFeatureLevel(), chosen on first use.
const Xxh3Ops& BoundXxh3Ops();

// The XXH64 operations.
const Xxh64Ops& BoundXxh64Ops();

namespace testing {
// Rebinds BoundXxh3Ops() to the build for `level` (0..3), or back to the detected one when
// `level` is negative. Refuses (false, nothing changed) a level above XxhFeatureLevel(), whose
// instructions this processor would fault on. Tests only: the program never calls it.
bool ForceXxh3Level(int level);
}  // namespace testing

}  // namespace sumrix::hash
