// The executable's fingerprint: the slot and the PE CheckSum read as zeros, on fake images and
// on the program this build stamped.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvex/crash/fingerprint.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace qvex::crash {
namespace {

void PutLe16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void PutLe32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  PutLe16(v, at, x & 0xFFFF);
  PutLe16(v, at + 2, x >> 16);
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

constexpr size_t kPe = 0x81;  // e_lfanew, deliberately odd
constexpr size_t kCheckSum = kPe + 4 + 20 + 64;

// A PE image's headers (PE32 or PE32+) with a non-zero CheckSum, in `size` bytes of filler.
std::vector<uint8_t> FakePe(size_t size, uint32_t magic) {
  std::vector<uint8_t> v = Bytes(size, 3);
  v[0] = 'M', v[1] = 'Z';
  PutLe32(v, 0x3C, kPe);
  std::memcpy(v.data() + kPe, "PE\0\0", 4);
  PutLe16(v, kPe + 4 + 16, magic == 0x20B ? 0xF0 : 0xE0);  // SizeOfOptionalHeader
  PutLe16(v, kPe + 24, magic);
  PutLe32(v, kCheckSum, 0x0004F3A1);
  return v;
}

// Places the slot (tag, then a value) at `at`.
void PutSlot(std::vector<uint8_t>& v, size_t at, const char* value = nullptr) {
  std::memcpy(v.data() + at, FingerprintTag(), kFingerprintTagBytes);
  if (value != nullptr) std::memcpy(v.data() + at + kFingerprintTagBytes, value, kFingerprintChars);
}

// The reference: XXH3-64 of a copy with the given ranges zeroed.
uint64_t DigestWithZeros(std::vector<uint8_t> v,
                         std::initializer_list<std::pair<size_t, size_t>> zeros) {
  for (auto [at, n] : zeros) std::memset(v.data() + at, 0, n);
  return XXH3_64bits(v.data(), v.size());
}

uint64_t Fingerprint(const std::vector<uint8_t>& v) {
  uint64_t digest = 0;
  EXPECT_TRUE(ComputeFingerprint(v.data(), v.size(), &digest));
  return digest;
}

TEST(FingerprintTest, SlotAndPeCheckSumReadAsZeros) {
  for (const uint32_t magic : {0x10Bu, 0x20Bu}) {
    std::vector<uint8_t> image = FakePe(70001, magic);
    const size_t slot = 40001;  // odd, like any offset the linker may choose
    PutSlot(image, slot, "0123456789abcdef");
    const uint64_t want = DigestWithZeros(image, {{slot + 16, 16}, {kCheckSum, 4}});
    EXPECT_EQ(Fingerprint(image), want);

    // Stamping the slot or setting the CheckSum afterwards changes nothing.
    PutSlot(image, slot, "fedcba9876543210");
    PutLe32(image, kCheckSum, 0x12345678);
    EXPECT_EQ(Fingerprint(image), want);

    // Any other byte does, the tag and the bytes right beside the two fields included.
    for (const size_t at :
         {size_t{0x40}, kCheckSum - 1, kCheckSum + 4, slot + 15, slot + 32, image.size() - 1}) {
      std::vector<uint8_t> changed = image;
      changed[at] ^= 1;
      uint64_t digest = 0;
      const bool found = ComputeFingerprint(changed.data(), changed.size(), &digest);
      EXPECT_TRUE(!found || digest != want) << at;
    }
  }
}

TEST(FingerprintTest, WithoutPeHeadersOnlyTheSlotIsZeroed) {
  std::vector<uint8_t> image = Bytes(5000, 9);
  image[0] = 0x7F, image[1] = 'E', image[2] = 'L', image[3] = 'F';
  PutSlot(image, 4001, "0123456789abcdef");
  EXPECT_EQ(Fingerprint(image), DigestWithZeros(image, {{4017, 16}}));

  // Headers that only look like PE ones: each fault makes the CheckSum an ordinary field.
  const std::vector<uint8_t> pe = FakePe(4096, 0x10B);
  size_t offset = 0;
  ASSERT_TRUE(FindPeCheckSum(pe.data(), pe.size(), &offset));
  EXPECT_EQ(offset, kCheckSum);
  struct Fault {
    const char* what;
    size_t at;
    uint32_t value;
    bool wide;
  };
  const Fault faults[] = {
      {"no MZ", 0, 'X', false},
      {"e_lfanew past the end", 0x3C, 4000, true},
      {"e_lfanew huge", 0x3C, 0xFFFFFFF0, true},
      {"no PE signature", kPe + 2, 1, false},
      {"a ROM image's magic", kPe + 24, 0x107, false},
      {"optional header too short", kPe + 20, 60, false},
  };
  for (const Fault& f : faults) {
    std::vector<uint8_t> v = pe;
    if (f.wide) {
      PutLe32(v, f.at, f.value);
    } else {
      PutLe16(v, f.at, f.value);
    }
    EXPECT_FALSE(FindPeCheckSum(v.data(), v.size(), &offset)) << f.what;
  }
  EXPECT_FALSE(FindPeCheckSum(pe.data(), kCheckSum + 3, &offset));
}

TEST(FingerprintTest, ImageMustHoldExactlyOneSlot) {
  std::vector<uint8_t> image = Bytes(3000, 1);
  uint64_t digest = 0;
  EXPECT_FALSE(ComputeFingerprint(image.data(), image.size(), &digest));
  PutSlot(image, 100);
  size_t value = 0;
  ASSERT_TRUE(FindFingerprintSlot(image.data(), image.size(), &value));
  EXPECT_EQ(value, 116u);
  PutSlot(image, 2000);
  EXPECT_FALSE(FindFingerprintSlot(image.data(), image.size(), &value));
  EXPECT_FALSE(ComputeFingerprint(image.data(), image.size(), &digest));
  // A tag without the value's 16 bytes after it is no slot.
  std::vector<uint8_t> cut = Bytes(3000, 1);
  PutSlot(cut, 3000 - 31);
  EXPECT_FALSE(FindFingerprintSlot(cut.data(), cut.size(), &value));
  EXPECT_FALSE(FindFingerprintSlot(cut.data(), 10, &value));
}

TEST(FingerprintTest, TextIsSixteenLowerCaseDigits) {
  char text[kFingerprintChars + 1];
  FormatFingerprint(0x78AF5F94892F3950ull, text);
  EXPECT_STREQ(text, "78af5f94892f3950");  // XXH3-64 of "abc"
  EXPECT_EQ(XXH3_64bits("abc", 3), 0x78AF5F94892F3950ull);
  FormatFingerprint(0, text);
  EXPECT_STREQ(text, "0000000000000000");
}

TEST(FingerprintTest, AnUnstampedProgramNeverPasses) {
  // The unit tests are linked without the stamping step.
  char text[kFingerprintChars + 1];
  EXPECT_FALSE(EmbeddedFingerprint(text));
  EXPECT_STREQ(text, kNoFingerprint);
  EXPECT_FALSE(FingerprintIntact(kNoFingerprint));
  EXPECT_FALSE(FingerprintIntact("0000000000000000"));
  EXPECT_FALSE(FingerprintIntact(nullptr));
}

TEST(FingerprintTest, TheStampedProgramCarriesItsOwnFingerprint) {
  std::ifstream in(SUMRIX_PROGRAM_FILE, std::ios::binary);
  ASSERT_TRUE(in) << SUMRIX_PROGRAM_FILE;
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  size_t value = 0;
  ASSERT_TRUE(FindFingerprintSlot(image.data(), image.size(), &value));
  char computed[kFingerprintChars + 1];
  FormatFingerprint(Fingerprint(image), computed);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + value), kFingerprintChars),
            computed);
  image[image.size() / 2 == value ? 0 : image.size() / 2] ^= 0x40;
  char changed[kFingerprintChars + 1];
  FormatFingerprint(Fingerprint(image), changed);
  EXPECT_STRNE(changed, computed);
}

}  // namespace
}  // namespace qvex::crash
