#include "hash/digest/xxh3_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../fixture.h"
#include "hash/digest/hasher.h"

namespace sumrix::hash {
namespace {

// The compiler's own probe checks the same CPUID bits and, for AVX and AVX-512, the same XCR0
// state bits, so it is an independent second opinion on the processor test.
TEST(Xxh3DispatchTest, FeatureLevelAgreesWithTheCompilersProbe) {
  __builtin_cpu_init();
  const int expected = __builtin_cpu_supports("avx512f") ? 3
                       : __builtin_cpu_supports("avx2")  ? 2
                       : __builtin_cpu_supports("sse2")  ? 1
                                                         : 0;
  EXPECT_EQ(XxhFeatureLevel(), expected);
  EXPECT_EQ(XxhFeatureLevel(), expected) << "the cached level changed";
  EXPECT_EQ(BoundXxh3Ops().level, XxhFeatureLevel());
}

TEST(Xxh3DispatchTest, ForcingBindsOnlyLevelsTheProcessorRuns) {
  test::DetectedXxh3Level restore;
  const int detected = XxhFeatureLevel();
  for (int level = 0; level <= detected; ++level) {
    ASSERT_TRUE(testing::ForceXxh3Level(level));
    EXPECT_EQ(BoundXxh3Ops().level, level);
  }
  EXPECT_FALSE(testing::ForceXxh3Level(detected + 1));
  EXPECT_EQ(BoundXxh3Ops().level, detected) << "a refused level must leave the binding alone";
  EXPECT_FALSE(testing::ForceXxh3Level(4));

  ASSERT_TRUE(testing::ForceXxh3Level(0));
  ASSERT_TRUE(testing::ForceXxh3Level(-1));
  EXPECT_EQ(BoundXxh3Ops().level, detected);
}

// The vector builds only differ from the scalar one past 240 bytes (XXH3's long-input path), in
// stripes of 64 bytes, blocks of 1024 and a 256-byte streaming buffer: lengths around those edges
// and a few large ones, fed in random pieces, must give the scalar build's digest.
TEST(Xxh3DispatchTest, EveryBuildMatchesScalarOnLongInputs) {
  const uint32_t seed = test::PieceSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set SUMRIX_TEST_SEED to repeat)");
  std::mt19937 rng(seed);

  std::vector<size_t> lengths;
  for (size_t edge : {240u, 256u, 512u, 1024u, 2048u, 4096u, 16384u}) {
    for (size_t delta = 0; delta < 5; ++delta) lengths.push_back(edge - 2 + delta);
  }
  lengths.push_back(1 << 20);
  lengths.push_back((1 << 20) + 63);
  std::uniform_int_distribution<size_t> random_length(241, 70000);
  for (int i = 0; i < 16; ++i) lengths.push_back(random_length(rng));

  std::vector<uint8_t> data(*std::max_element(lengths.begin(), lengths.end()));
  std::uniform_int_distribution<int> random_byte(0, 255);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random_byte(rng));

  test::DetectedXxh3Level restore;
  for (size_t length : lengths) {
    SCOPED_TRACE("length " + std::to_string(length));
    ASSERT_TRUE(testing::ForceXxh3Level(0));
    uint8_t expected[16];
    THasher scalar(HashAlgo::xxh3);
    ASSERT_TRUE(scalar.Update(data.data(), static_cast<uint32_t>(length)));
    ASSERT_TRUE(scalar.Final(expected));

    for (int level = 1; level <= XxhFeatureLevel(); ++level) {
      ASSERT_TRUE(testing::ForceXxh3Level(level));
      THasher hasher(HashAlgo::xxh3);
      std::uniform_int_distribution<size_t> piece(1, 3000);
      for (size_t done = 0; done < length;) {
        const size_t n = std::min(length - done, piece(rng));
        ASSERT_TRUE(hasher.Update(data.data() + done, static_cast<uint32_t>(n)));
        done += n;
      }
      uint8_t actual[16];
      ASSERT_TRUE(hasher.Final(actual));
      EXPECT_TRUE(std::equal(actual, actual + 16, expected)) << "level " << level;
    }
  }
}

}  // namespace
}  // namespace sumrix::hash
