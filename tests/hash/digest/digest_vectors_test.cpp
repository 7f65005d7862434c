// Published digest vectors through THasher, each fed in one call, in random pieces and byte by
// byte; XXH3 once with every instruction-set build this processor can run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../fixture.h"
#include "hash/digest/hasher.h"
#include "hash/digest/xxh3_dispatch.h"

namespace sumrix::hash {
namespace {

// One known answer, whichever file format it came from. DigestHex produces lower-case hex and the
// two are compared as text, so digest_hex has to be lower case as well.
struct Vector {
  std::string label;  // file and length, for failure messages
  std::vector<uint8_t> message;
  std::string digest_hex;
};

std::string VectorPath(const std::string& relative) {
  return std::string(SUMRIX_VECTORS_DIR) + "/" + relative;
}

// A file that cannot be opened records a failure and gives an empty list rather than stopping; the
// count check in ExpectAllVectors then ends the test before anything is hashed.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Binary mode keeps the carriage return of a CRLF file. Left in place, it would end up in the
    // last column, the digest, and no comparison would match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// An empty field between two tabs is kept, but one after a final tab is not: "a<TAB>b<TAB>" gives
// two fields. Callers therefore check the field count before indexing.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

// Takes two digits at a time, so "616263" becomes 0x61 0x62 0x63. A lone last digit is dropped,
// and stoul throws on a pair that does not start with a hex digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, which a signed char could hold, hence
  // the step through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // The length runs from the first to the last kept character: for " 24" these are at 1 and 2, so
  // 2 + 1 - 1 = 2 characters remain.
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// NIST CAVP .rsp: "Len = <bits>", "Msg = <hex>" ("00" when Len is 0), "MD = <hex>"; other
// lines (comments, "[L = 32]") are skipped.
std::vector<Vector> LoadCavp(const std::string& file) {
  std::vector<Vector> vectors;
  // -1 means that no Len has been seen since the last MD. It is set again after each vector, so a
  // record lacking its own Len is reported instead of silently using the previous length.
  long bits = -1;
  std::string msg_hex;
  for (const std::string& line : ReadLines(VectorPath("nist/" + file))) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (key == "Len") {
      bits = std::stol(value);
    } else if (key == "Msg") {
      msg_hex = value;
    } else if (key == "MD") {
      // Len counts bits while THasher takes whole bytes, so only multiples of 8 can be tested: Len
      // = 24 keeps 3 bytes of Msg.
      EXPECT_TRUE(bits >= 0 && bits % 8 == 0) << file << ": bad Len before MD " << value;
      std::vector<uint8_t> message = FromHex(msg_hex);
      message.resize(static_cast<size_t>(bits / 8));  // drops the "00" of the empty message
      vectors.push_back({file + " Len=" + std::to_string(bits), message, Lower(value)});
      bits = -1;
    }
  }
  return vectors;
}

// RFC 1321 A.5: message<TAB>md5_hex, the first message being empty.
std::vector<Vector> LoadMd5Suite() {
  std::vector<Vector> vectors;
  for (const std::string& line : ReadLines(VectorPath("rfc/md5_rfc1321_A5.tsv"))) {
    // The line of the empty message starts with its tab, so this test for blank lines does not
    // drop it.
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << line;
    const std::string text = line.substr(0, tab);
    vectors.push_back({"md5 \"" + text + "\"", std::vector<uint8_t>(text.begin(), text.end()),
                       line.substr(tab + 1)});
  }
  return vectors;
}

// xxHash's frozen sanity input: a multiplicative byte generator.
std::vector<uint8_t> SanityBuffer(size_t size) {
  std::vector<uint8_t> buffer(size);
  uint64_t byte_gen = 2654435761u;
  for (uint8_t& byte : buffer) {
    // Each byte is the top one of the 64-bit state, and the multiplication wraps modulo 2^64 by
    // design. The starting value fits in 32 bits, so the first byte is 0.
    byte = static_cast<uint8_t>(byte_gen >> 56);
    byte_gen *= 11400714785074694797ull;
  }
  return buffer;
}

// xxh64: len<TAB>canonical; xxh128: len<TAB>low64<TAB>high64<TAB>canonical. The digest is
// always the canonical column; for 128 bits it must be high64 followed by low64.
std::vector<Vector> LoadXxhash(const std::string& file, size_t canonical_column) {
  const std::vector<uint8_t> sanity = SanityBuffer(8192);
  std::vector<Vector> vectors;
  for (const std::string& line : ReadLines(VectorPath("xxhash/" + file))) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = SplitTabs(line);
    EXPECT_GT(fields.size(), canonical_column) << line;
    // EXPECT_GT only records the failure; without this skip, the accesses below would index past
    // the end of fields.
    if (fields.size() <= canonical_column) continue;
    const size_t length = std::stoul(fields[0]);
    EXPECT_LE(length, sanity.size()) << line;
    // Only the xxh128 table is loaded with column 3, so this cross-check of its columns does not
    // run for xxh64.
    if (canonical_column == 3) {
      EXPECT_EQ(fields[3], fields[2] + fields[1]) << line;
    }
    vectors.push_back({file + " len=" + fields[0],
                       std::vector<uint8_t>(sanity.begin(), sanity.begin() + length),
                       fields[canonical_column]});
  }
  return vectors;
}

enum class Feeding { one_call, random_pieces, byte_by_byte };

const char* FeedingName(Feeding feeding) {
  switch (feeding) {
    case Feeding::one_call:
      return "one call";
    case Feeding::random_pieces:
      return "random pieces";
    case Feeding::byte_by_byte:
      return "byte by byte";
  }
  return "?";
}

// Digests `message` with a reused hasher, as the file pipeline does, and returns hex text.
std::string DigestHex(THasher& hasher, const std::vector<uint8_t>& message, Feeding feeding,
                      std::mt19937& rng) {
  // Errors come back as text that can never equal a hex digest, so the caller's comparison fails
  // and prints which step went wrong.
  if (!hasher.Reset()) return "Reset failed";
  const size_t size = message.size();
  size_t done = 0;
  // Zero-length pieces included: the pipeline may hand over an empty read.
  std::uniform_int_distribution<size_t> piece(0, size / 2 + 1);
  // An empty message makes no Update call in any mode, which tests Final straight after Reset.
  while (done < size) {
    size_t n = size - done;
    // A piece is at most half the message plus one byte, 33 for a 64-byte message, so anything
    // over 2 bytes takes at least two calls. A zero draw leaves done unchanged and the loop draws
    // again.
    if (feeding == Feeding::random_pieces) n = std::min(n, piece(rng));
    if (feeding == Feeding::byte_by_byte) n = 1;
    if (!hasher.Update(message.data() + done, static_cast<uint32_t>(n))) return "Update failed";
    done += n;
  }
  uint8_t digest[kMaxDigestSize];
  if (!hasher.Final(digest)) return "Final failed";
  qvex::NChar text[2 * kMaxDigestSize + 1];
  HexDigest(digest, DigestSize(hasher.algo()), text);
  std::string hex;
  for (const qvex::NChar* c = text; *c; ++c) hex += static_cast<char>(*c);
  return hex;
}

// One hasher serves all vectors in all three passes, so state left over from one message would
// spoil the digest of the next. The expected count keeps a missing or shortened file from passing
// with few or no comparisons.
void ExpectAllVectors(HashAlgo algo, const std::vector<Vector>& vectors, size_t expected_count) {
  ASSERT_EQ(vectors.size(), expected_count) << "the vector file was not read in full";
  const uint32_t seed = test::PieceSeed();
  SCOPED_TRACE("random pieces seed " + std::to_string(seed) + " (set SUMRIX_TEST_SEED to repeat)");
  std::mt19937 rng(seed);
  THasher hasher(algo);
  for (Feeding feeding : {Feeding::one_call, Feeding::random_pieces, Feeding::byte_by_byte}) {
    for (const Vector& vector : vectors) {
      EXPECT_EQ(DigestHex(hasher, vector.message, feeding, rng), vector.digest_hex)
          << vector.label << ", " << FeedingName(feeding);
    }
  }
}

// 65 is one message for each byte length from 0 to 64, the block size of SHA-1.
TEST(DigestVectorsTest, Sha1Nist) {
  ExpectAllVectors(HashAlgo::sha1, LoadCavp("SHA1ShortMsg.rsp"), 65);
}

TEST(DigestVectorsTest, Sha256Nist) {
  ExpectAllVectors(HashAlgo::sha256, LoadCavp("SHA256ShortMsg.rsp"), 65);
}

TEST(DigestVectorsTest, Sha512Nist) {
  ExpectAllVectors(HashAlgo::sha512, LoadCavp("SHA512ShortMsg.rsp"), 129);
}

// The count follows the sponge's rate, 136 bytes for SHA3-256, plus one for the empty message;
// SHA3-512 below has a rate of 72 and so 73 vectors.
TEST(DigestVectorsTest, Sha3_256Nist) {
  ExpectAllVectors(HashAlgo::sha3_256, LoadCavp("SHA3_256ShortMsg.rsp"), 137);
}

TEST(DigestVectorsTest, Sha3_512Nist) {
  ExpectAllVectors(HashAlgo::sha3_512, LoadCavp("SHA3_512ShortMsg.rsp"), 73);
}

TEST(DigestVectorsTest, Md5Rfc1321) {
  ExpectAllVectors(HashAlgo::md5, LoadMd5Suite(), 7);
}

TEST(DigestVectorsTest, Xxh64SanityBuffer) {
  ExpectAllVectors(HashAlgo::xxhash, LoadXxhash("xxh64_seed0.tsv", 1), 129);
}

TEST(DigestVectorsTest, Xxh3SanityBufferWithEveryBuild) {
  const std::vector<Vector> vectors = LoadXxhash("xxh128_seed0.tsv", 3);
  test::DetectedXxh3Level restore;
  for (int level = 0; level <= XxhFeatureLevel(); ++level) {
    SCOPED_TRACE("XXH3 level " + std::to_string(level));
    ASSERT_TRUE(testing::ForceXxh3Level(level));
    // All builds must give the same digests, so a level that was accepted but not bound would go
    // unnoticed without this check. ExpectAllVectors makes its hasher afterwards, with the level
    // already in force.
    ASSERT_EQ(BoundXxh3Ops().level, level);
    ExpectAllVectors(HashAlgo::xxh3, vectors, 33);
  }
  // Levels the processor lacks are not a failure; the note keeps the gap in coverage visible in
  // the log.
  if (XxhFeatureLevel() < 3) {
    std::printf("note: XXH3 levels above %d not run, this processor lacks them\n",
                XxhFeatureLevel());
  }
}

}  // namespace
}  // namespace sumrix::hash
