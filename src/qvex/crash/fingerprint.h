// The executable's integrity fingerprint: the XXH3-64 digest (seed 0) of the executable file as
// 16 lower-case hexadecimal digits, computed with the fingerprint slot's value, and in a PE image
// the optional header's CheckSum, read as zeros.
//
// The slot is 16 tag bytes followed by a 16-byte value, kept in the image's initialised data.
// After linking, the build computes the fingerprint of the file and writes its text into the
// value (cmake/fingerprint_stamp.py), which changes neither the fingerprint nor anything else.
// At run time the program computes the fingerprint of its own file: when it equals the stamped
// value, the file is the one the build made. Before stamping, the value is all zero bytes.
//
// Every function here is crash-safe (no allocation, no system call); the fingerprint of the file
// is computed at installation all the same, since hashing a whole file is no work for a crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvex::crash {

inline constexpr int32_t kFingerprintChars = 16;
inline constexpr size_t kFingerprintTagBytes = 16;
// The fingerprint text while none could be computed.
inline constexpr char kNoFingerprint[] = "00";

// The 16 bytes that mark the slot: the tag as this program carries it.
const uint8_t* FingerprintTag();

// The offset of the slot's value in `image`: the image must hold the tag exactly once, with 16
// bytes after it. False otherwise.
bool FindFingerprintSlot(const uint8_t* image, size_t size, size_t* valueOffset);

// The offset of the CheckSum field of a PE image's optional header; false when `image` is no
// PE image (no MZ header, no PE signature, no PE32 or PE32+ optional header holding the field).
bool FindPeCheckSum(const uint8_t* image, size_t size, size_t* offset);

// A slot offset that says nothing.
inline constexpr uint64_t kUnknownSlot = ~uint64_t{0};

// The fingerprint of `image` (the executable file's bytes). False when the image does not hold
// exactly one slot. `slotHint`, when known, is where the caller found this program's own slot
// value from its loaded image: when the tag stands right before it, the image is not searched.
// (Only a file that is not the one the build stamped can hold a second tag, and such a file
// cannot match the stamp either way.)
bool ComputeFingerprint(const uint8_t* image, size_t size, uint64_t* digest,
                        uint64_t slotHint = kUnknownSlot);

// Writes the 16 lower-case hexadecimal digits of `digest` and a terminator.
void FormatFingerprint(uint64_t digest, char text[kFingerprintChars + 1]);

// Copies the value the build stamped into this program's slot, terminated. False, with "00" in
// `text`, while the slot is unstamped or holds anything but 16 lower-case hexadecimal digits.
bool EmbeddedFingerprint(char text[kFingerprintChars + 1]);

// The integrity check: true when `computed`, the fingerprint text of the executable file, equals
// the stamped value. An unstamped program never passes.
bool FingerprintIntact(const char* computed);

}  // namespace qvex::crash
