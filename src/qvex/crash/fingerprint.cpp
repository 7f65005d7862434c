// The fingerprint slot, and the fingerprint of an image with the slot read as zeros.
#include "qvex/crash/fingerprint.h"

#include <cstring>
#include <new>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace qvex::crash {

struct FingerprintSlot {
  uint8_t tag[kFingerprintTagBytes];
  char value[kFingerprintChars];
};

}  // namespace qvex::crash

// The slot has C linkage so that the build can name it to the linker (cmake/fingerprint.cmake
// keeps it in a program that does not read it yet). It is writable initialised data: it lies in
// the file byte for byte, no optimiser may fold its bytes into code or constants, and no linker
// merges it with other data. The tag begins with a byte above 127 and holds CR LF, so that no
// text of the program can look like it.
extern "C" {
__attribute__((used, aligned(16))) qvex::crash::FingerprintSlot qvex_fingerprint_slot = {
    {0x89, 'Q', 'V', 'E', 'X', '-', 'F', 'P', 'R', 'I', 'N', 'T', '\r', '\n', 0x1A, '\n'},
    {},
};
}

namespace qvex::crash {
namespace {

// The slot as the program carries it. The empty asm hides where the pointer leads, so the
// compiler can neither fold the tag into immediates nor place a second copy of it in the image,
// which would make the tag ambiguous in the file.
const FingerprintSlot& Slot() {
  const FingerprintSlot* slot = &qvex_fingerprint_slot;
  asm("" : "+r"(slot));
  return *slot;
}

uint32_t Le16(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8);
}
uint32_t Le32(const uint8_t* p) {
  return Le16(p) | (Le16(p + 2) << 16);
}

// The tag is looked for by its byte 0x1A, which machine code holds a good deal more rarely than
// its first byte, 0x89 (a common opcode): this keeps the search cheap beside the hashing.
constexpr size_t kTagAnchor = 14;

// Where `needle` (kFingerprintTagBytes) occurs in image at or after `from`; `size` when nowhere.
size_t FindTag(const uint8_t* image, size_t size, size_t from, const uint8_t* needle) {
  while (from <= size && size - from >= kFingerprintTagBytes) {
    const void* hit = std::memchr(image + from + kTagAnchor, needle[kTagAnchor],
                                  size - from - kFingerprintTagBytes + 1);
    if (hit == nullptr) break;
    const auto at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - image) - kTagAnchor;
    if (std::memcmp(image + at, needle, kFingerprintTagBytes) == 0) return at;
    from = at + 1;
  }
  return size;
}

bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

const uint8_t* FingerprintTag() {
  return Slot().tag;
}

bool FindFingerprintSlot(const uint8_t* image, size_t size, size_t* valueOffset) {
  const uint8_t* tag = FingerprintTag();
  const size_t first = FindTag(image, size, 0, tag);
  if (first == size || size - first < kFingerprintTagBytes + kFingerprintChars) return false;
  if (FindTag(image, size, first + 1, tag) != size) return false;
  *valueOffset = first + kFingerprintTagBytes;
  return true;
}

bool FindPeCheckSum(const uint8_t* image, size_t size, size_t* offset) {
  // The MZ header's e_lfanew; the PE signature, the 20-byte file header, then the optional
  // header, whose CheckSum sits at the same offset, 64, in PE32 and PE32+ alike.
  constexpr size_t kLfanew = 0x3C, kFileHeader = 20, kCheckSum = 64;
  if (size < kLfanew + 4 || image[0] != 'M' || image[1] != 'Z') return false;
  const size_t pe = Le32(image + kLfanew);
  const size_t optional = pe + 4 + kFileHeader;
  if (pe > size || size - pe < 4 + kFileHeader + kCheckSum + 4) return false;
  if (std::memcmp(image + pe, "PE\0\0", 4) != 0) return false;
  const uint32_t optionalSize = Le16(image + pe + 4 + 16);
  const uint32_t magic = Le16(image + optional);
  if ((magic != 0x10B && magic != 0x20B) || optionalSize < kCheckSum + 4) return false;
  *offset = optional + kCheckSum;
  return true;
}

bool ComputeFingerprint(const uint8_t* image, size_t size, uint64_t* digest, uint64_t slotHint) {
  size_t slot = 0;
  const bool hinted = slotHint >= kFingerprintTagBytes && slotHint <= size &&
                      size - slotHint >= kFingerprintChars &&
                      std::memcmp(image + slotHint - kFingerprintTagBytes, FingerprintTag(),
                                  kFingerprintTagBytes) == 0;
  if (hinted) {
    slot = static_cast<size_t>(slotHint);
  } else if (!FindFingerprintSlot(image, size, &slot)) {
    return false;
  }
  struct Range {
    size_t begin, end;
  };
  Range zeros[2] = {{slot, slot + kFingerprintChars}, {0, 0}};
  size_t checkSum = 0;
  if (FindPeCheckSum(image, size, &checkSum)) zeros[1] = {checkSum, checkSum + 4};
  if (zeros[1].begin < zeros[0].begin) {
    const Range first = zeros[1];
    zeros[1] = zeros[0];
    zeros[0] = first;
  }

  // The state wants 64-byte alignment, which a stack variable does not get on every target
  // (mingw's GCC aligns the stack to 16 at most), so it is placed by hand.
  alignas(16) unsigned char storage[sizeof(XXH3_state_t) + 64];
  auto* state = new (storage + (64 - reinterpret_cast<uintptr_t>(storage) % 64) % 64) XXH3_state_t;
  std::memset(state, 0, sizeof *state);
  XXH3_64bits_reset(state);
  static constexpr uint8_t kZeros[kFingerprintChars] = {};
  size_t at = 0;
  for (const Range& r : zeros) {
    if (r.end <= at) continue;  // empty, or inside the range before it
    const size_t begin = r.begin > at ? r.begin : at;
    XXH3_64bits_update(state, image + at, begin - at);
    XXH3_64bits_update(state, kZeros, r.end - begin);
    at = r.end;
  }
  XXH3_64bits_update(state, image + at, size - at);
  *digest = XXH3_64bits_digest(state);
  return true;
}

void FormatFingerprint(uint64_t digest, char text[kFingerprintChars + 1]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int32_t i = kFingerprintChars - 1; i >= 0; --i, digest >>= 4) text[i] = kDigits[digest & 15];
  text[kFingerprintChars] = 0;
}

bool EmbeddedFingerprint(char text[kFingerprintChars + 1]) {
  const FingerprintSlot& slot = Slot();
  for (char c : slot.value) {
    if (!IsLowerHex(c)) {
      std::memcpy(text, kNoFingerprint, sizeof kNoFingerprint);
      return false;
    }
  }
  std::memcpy(text, slot.value, kFingerprintChars);
  text[kFingerprintChars] = 0;
  return true;
}

bool FingerprintIntact(const char* computed) {
  char embedded[kFingerprintChars + 1];
  return computed != nullptr && EmbeddedFingerprint(embedded) &&
         std::strncmp(computed, embedded, kFingerprintChars + 1) == 0;
}

}  // namespace qvex::crash
