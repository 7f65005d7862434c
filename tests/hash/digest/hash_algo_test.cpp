/*
 * Pins the number, name and digest size of each hash algorithm, and the exact characters HexDigest
 * writes. The expected values are literals, so renumbering an algorithm fails here.
 */
#include "hash/digest/hash_algo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "hash/digest/hasher.h"

namespace sumrix::hash {
namespace {

using NString = std::basic_string<qvex::NChar>;

TEST(HashAlgoTest, NamesAndSizesFollowTheFixedValues) {
  struct Row {
    uint32_t value;
    const qvex::NChar* name;
    uint32_t size;
  };
  // Numbers past the last algorithm, up to the largest 32-bit value, must answer just like 0.
  const Row rows[] = {
      {0, NT("none"), 0},    {1, NT("sha1"), 20},          {2, NT("md5"), 16},
      {3, NT("sha256"), 32}, {4, NT("xxhash"), 8},         {5, NT("xxh3"), 16},
      {6, NT("sha512"), 64}, {7, NT("sha3_256"), 32},      {8, NT("sha3_512"), 64},
      {9, NT("none"), 0},    {0x80000000u, NT("none"), 0}, {0xFFFFFFFFu, NT("none"), 0},
  };
  for (const Row& row : rows) {
    const auto algo = static_cast<HashAlgo>(row.value);
    EXPECT_EQ(NString(AlgoName(algo)), NString(row.name)) << "value " << row.value;
    EXPECT_EQ(DigestSize(algo), row.size) << "value " << row.value;
    EXPECT_LE(DigestSize(algo), kMaxDigestSize);
  }
}

TEST(HexDigestTest, WritesLowerCaseHighNibbleFirstAndTerminates) {
  const uint8_t bytes[] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  // Six bytes need 12 digits and a terminator at index 12, so the marker at index 13 must survive.
  qvex::NChar out[16];
  std::fill(std::begin(out), std::end(out), qvex::NChar('#'));

  EXPECT_EQ(HexDigest(bytes, 6, out), 12u);
  EXPECT_EQ(NString(out), NString(NT("00017f80abff")));
  EXPECT_EQ(out[13], qvex::NChar('#')) << "wrote past the terminator";

  EXPECT_EQ(HexDigest(bytes, 0, out), 0u);
  EXPECT_EQ(out[0], qvex::NChar(0));
  // This '0' is left from the first call's "00".
  EXPECT_EQ(out[1], qvex::NChar('0')) << "an empty digest must only write the terminator";
}

}  // namespace
}  // namespace sumrix::hash
