// DeflateToBuffer and CompressFileInPlace: streams that inflate back, output areas too small,
// the arena of the crash path, and a file left as it was whenever compression fails.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qvex/crash/compress_file.h"
#include "qvex/crash/deflate.h"

namespace qvex::crash {
namespace {

std::vector<uint8_t> Inflate(const uint8_t* data, size_t size, size_t expected) {
  std::vector<uint8_t> out(expected + 1);
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &length, data, static_cast<uLong>(size)), Z_OK);
  out.resize(length);
  return out;
}

// Text-like data with some structure, and noise that does not compress.
std::vector<uint8_t> Patterned(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>("minidump stream "[i % 16] ^ (i >> 12));
  return v;
}
std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> v(n);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& b : v) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

TEST(DeflateToBufferTest, AbcInflatesBackFromAZlibStream) {
  VBuf out(4096, 0);
  ASSERT_TRUE(DeflateToBuffer("abc", 3, out));
  ASSERT_GE(out.used, 2u + 4u);
  // Deflate with a 32 KiB window, level 6 ("default") in the header's level bits.
  EXPECT_EQ(out.base[0], 0x78);
  EXPECT_EQ(out.base[1], 0x9C);
  const std::vector<uint8_t> back = Inflate(out.base, out.used, 3);
  EXPECT_EQ(std::string(back.begin(), back.end()), "abc");
}

TEST(DeflateToBufferTest, AnOutputAreaTooSmallFails) {
  VBuf tiny(8, 0);
  EXPECT_FALSE(DeflateToBuffer("abcabcabcabcabc", 15, tiny));
  EXPECT_EQ(tiny.used, 0u);
  VBuf none;
  EXPECT_FALSE(DeflateToBuffer("abc", 3, none));
  // Data that does not compress needs a little more than its own size.
  const std::vector<uint8_t> noise = Noise(64 * 1024);
  VBuf same(64 * 1024, 0);
  EXPECT_FALSE(DeflateToBuffer(noise.data(), 64 * 1024, same));
  VBuf roomy(64 * 1024 + 4096, 0);
  ASSERT_TRUE(DeflateToBuffer(noise.data(), 64 * 1024, roomy));
  EXPECT_EQ(Inflate(roomy.base, roomy.used, noise.size()), noise);
}

TEST(DeflateToBufferTest, ArenaServesZlibAndGivesTheSameStream) {
  const std::vector<uint8_t> data = Patterned(3 << 20);
  VBuf plain(data.size() + 4096, 0), arenaOut(data.size() + 4096, 0);
  ASSERT_TRUE(DeflateToBuffer(data.data(), static_cast<uint32_t>(data.size()), plain));

  auto memory = std::make_unique<std::max_align_t[]>(kDeflateArenaBytes / sizeof(std::max_align_t));
  DeflateArena arena(memory.get(), kDeflateArenaBytes);
  ASSERT_TRUE(DeflateToBuffer(data.data(), static_cast<uint32_t>(data.size()), arenaOut, &arena));
  ASSERT_EQ(arenaOut.used, plain.used);
  EXPECT_EQ(std::memcmp(arenaOut.base, plain.base, plain.used), 0);
  EXPECT_EQ(Inflate(arenaOut.base, arenaOut.used, data.size()), data);
  EXPECT_GT(arena.peak(), 256u * 1024);
  EXPECT_LE(arena.peak(), kDeflateArenaBytes);
  // The arena starts afresh on each call: a second stream fits as well.
  ASSERT_TRUE(DeflateToBuffer("abc", 3, arenaOut, &arena));

  DeflateArena small(memory.get(), 64 * 1024);
  EXPECT_FALSE(DeflateToBuffer("abc", 3, arenaOut, &small));
}

// A file in memory, with a switch for each way an operation can fail.
class MemoryFile : public InPlaceFile {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes) : content(std::move(bytes)) {}

  bool Size(uint64_t* size) override {
    *size = reportedSize != 0 ? reportedSize : content.size();
    return true;
  }
  const void* View(uint32_t size) override {
    ++views;
    if (failView || size != content.size()) return nullptr;
    viewed = true;
    return content.data();
  }
  void Unview() override { viewed = false; }
  bool WriteFromStart(const void* data, uint32_t length) override {
    EXPECT_FALSE(viewed) << "written while still viewed";
    if (failWrite) return false;
    if (content.size() < length) content.resize(length);
    std::memcpy(content.data(), data, length);
    return true;
  }
  bool Truncate(uint32_t length) override {
    content.resize(length);
    return true;
  }

  std::vector<uint8_t> content;
  uint64_t reportedSize = 0;
  bool failView = false;
  bool failWrite = false;
  bool viewed = false;
  int views = 0;
};

TEST(CompressFileInPlaceTest, FileBecomesItsOwnZlibStream) {
  MemoryFile file({'a', 'b', 'c'});
  ASSERT_TRUE(CompressFileInPlace(file));
  VBuf expected(4096, 0);
  ASSERT_TRUE(DeflateToBuffer("abc", 3, expected));
  EXPECT_EQ(file.content, std::vector<uint8_t>(expected.base, expected.base + expected.used));
  EXPECT_EQ(Inflate(file.content.data(), file.content.size(), 3),
            (std::vector<uint8_t>{'a', 'b', 'c'}));

  const std::vector<uint8_t> dump = Patterned(1 << 20);
  MemoryFile big(dump);
  auto memory = std::make_unique<std::max_align_t[]>(kDeflateArenaBytes / sizeof(std::max_align_t));
  DeflateArena arena(memory.get(), kDeflateArenaBytes);
  ASSERT_TRUE(CompressFileInPlace(big, &arena));
  EXPECT_LT(big.content.size(), dump.size() / 4);
  EXPECT_EQ(Inflate(big.content.data(), big.content.size(), dump.size()), dump);
}

TEST(CompressFileInPlaceTest, FailuresLeaveTheFileAsItWas) {
  const std::vector<uint8_t> original = Patterned(10000);

  MemoryFile empty({});
  EXPECT_FALSE(CompressFileInPlace(empty));
  EXPECT_EQ(empty.views, 0);

  MemoryFile unviewable(original);
  unviewable.failView = true;
  EXPECT_FALSE(CompressFileInPlace(unviewable));
  EXPECT_EQ(unviewable.content, original);

  MemoryFile unwritable(original);
  unwritable.failWrite = true;
  EXPECT_FALSE(CompressFileInPlace(unwritable));
  EXPECT_EQ(unwritable.content, original);  // and not cut to the stream's length

  // A size the work area cannot hold is not cut to its low 32 bits.
  MemoryFile huge(original);
  huge.reportedSize = (uint64_t{1} << 32) + original.size();
  EXPECT_FALSE(CompressFileInPlace(huge));
  EXPECT_EQ(huge.views, 0);
  EXPECT_EQ(huge.content, original);
}

TEST(CompressFileInPlaceTest, AStreamLargerThanTheFileAndSlackStaysUncompressed) {
  // Stored blocks cost 5 bytes per 16 KiB: past about 13 MiB of noise the stream outgrows its
  // input by more than the 4,096 bytes of slack.
  const std::vector<uint8_t> noise = Noise(16 << 20);
  MemoryFile file(noise);
  EXPECT_FALSE(CompressFileInPlace(file));
  EXPECT_EQ(file.content, noise);
}

}  // namespace
}  // namespace qvex::crash
