#include "qvex/text/temp_text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qvex {
namespace {

TEST(FormatTemp, FormatsAndCutsAt4095Bytes) {
  EXPECT_STREQ(FormatTemp("%s=%d", "n", 5), "n=5");
  const std::string longText(5000, 'q');
  EXPECT_EQ(std::string(FormatTemp("%s", longText.c_str())), longText.substr(0, 4095));
}

// Every text stays valid until the ring has gone round once (run under the sanitizers, a text
// released too early is a use after free).
TEST(FormatTemp, KeepsTheLastRingfulValid) {
  const char* texts[kFormatTempSlots];
  for (uint32_t i = 0; i < kFormatTempSlots; ++i) texts[i] = FormatTemp("text %u", i);
  for (uint32_t i = 0; i < kFormatTempSlots; ++i) {
    EXPECT_EQ(std::string(texts[i]), "text " + std::to_string(i));
  }
}

TEST(ConvertTemp, KeepsTheLastRingfulValid) {
  const char16_t* wide[kConvertTempSlots];
  const char* narrow[kConvertTempSlots];
  for (uint32_t i = 0; i < kConvertTempSlots; ++i) {
    const std::string digit(1, static_cast<char>('0' + i));
    wide[i] = Utf8ToUtf16Temp(("\xC3\xA9" + digit).c_str());
    narrow[i] = Utf16ToUtf8Temp((u"\u00e9" + std::u16string(1, u'0' + i)).c_str());
  }
  for (uint32_t i = 0; i < kConvertTempSlots; ++i) {
    EXPECT_EQ(std::u16string(wide[i]), u"\u00e9" + std::u16string(1, u'0' + i));
    EXPECT_EQ(std::string(narrow[i]), "\xC3\xA9" + std::string(1, static_cast<char>('0' + i)));
  }
}

// Counts its releases, so a test sees which text a slot let go.
struct Counted {
  static std::atomic<int> released;
  int id = 0;
  ~Counted() { ++released; }
};
std::atomic<int> Counted::released{0};

Counted* NewCounted(int id) {
  Counted* c = new Counted[1];
  c->id = id;
  return c;
}

TEST(TextRing, ReleasesTheOldestTextWhenGoingRound) {
  Counted::released = 0;
  {
    auto ring = std::make_unique<detail::TextRing<Counted, 4>>();
    for (int id = 0; id < 4; ++id) ring->Put(NewCounted(id));
    EXPECT_EQ(Counted::released, 0);
    ring->Put(NewCounted(4));
    EXPECT_EQ(Counted::released, 1);
    EXPECT_EQ(ring->Slot(0)->id, 4);
    EXPECT_EQ(ring->Slot(1)->id, 1);
    for (uint32_t i = 0; i < 4; ++i) delete[] ring->Slot(i);  // the ring itself never does
  }
}

// Concurrent callers take different slots and release each old text exactly once: after all
// the puts, every text but the ones left in the slots has been released.
TEST(TextRing, ConcurrentPutsReleaseEachTextOnce) {
  constexpr int kThreads = 4, kPuts = 20000;
  constexpr uint32_t kSlots = 8;
  Counted::released = 0;
  auto ring = std::make_unique<detail::TextRing<Counted, kSlots>>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ring, t] {
      for (int i = 0; i < kPuts; ++i) ring->Put(NewCounted(t));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Counted::released, kThreads * kPuts - static_cast<int>(kSlots));
  for (uint32_t i = 0; i < kSlots; ++i) delete[] ring->Slot(i);
}

}  // namespace
}  // namespace qvex
