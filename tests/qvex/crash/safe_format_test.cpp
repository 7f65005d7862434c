// The crash path's formatter against the C library's snprintf: a table of the conversions the
// crash log uses, a generated sweep over many values, and the cutting at the buffer's end.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "qvex/crash/safe_format.h"

namespace qvex::crash {
namespace {

// Formats with the code under test and also checks, on each use, that the returned length equals
// the length of the text. The comparisons below thus cover the result value without asking for it.
template <class... A>
std::string Safe(const char* fmt, A... args) {
  char buf[512];
  const int32_t n = SafeFormat(buf, sizeof buf, fmt, args...);
  EXPECT_EQ(n, static_cast<int32_t>(std::strlen(buf))) << fmt;
  return buf;
}

template <class... A>
std::string Libc(const char* fmt, A... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// The arguments are expanded twice, once for each formatter, so they must not have side effects. A
// temporary such as std::string(150, 'x') lives to the end of each call, which keeps its c_str()
// valid there.
#define EXPECT_LIKE_LIBC(fmt, ...) EXPECT_EQ(Safe(fmt, __VA_ARGS__), Libc(fmt, __VA_ARGS__)) << fmt

TEST(SafeFormatTest, ConversionsOfTheCrashLogReadAsSnprintfWrites) {
  EXPECT_LIKE_LIBC("%d/%02d/%02d %02d:%02d:%02d", 2024, 6, 20, 23, 8, 28);
  EXPECT_LIKE_LIBC(" Code/Addr   : %X / %08X", 0xC0000005u, 0x00401A2Cu);
  EXPECT_LIKE_LIBC("%08x / %08x", 0u, 0xFFFFFFFFu);
  EXPECT_LIKE_LIBC("%016llx / %016llx", 0ull, 0x7FFE12345678ABCDull);
  // The star takes the width from the arguments, so one format serves both address sizes: 16
  // digits here, 8 in the next line.
  EXPECT_LIKE_LIBC("%0*llX", 16, 0x00007FF6C2A01000ull);
  EXPECT_LIKE_LIBC("%0*llX", 8, 0x401000ull);
  EXPECT_LIKE_LIBC("%2d: %0*llX : %8zx : %s\r\n", 7, 8, 0x77001234ull, size_t{0x1234}, "a.dll");
  EXPECT_LIKE_LIBC("%2d: %0*llX\r\n", 61, 16, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_LIKE_LIBC(" %02x%02x%02x%02x", 0x78, 0x56, 0x34, 0x12);
  EXPECT_LIKE_LIBC("%02x/%02x/%02x/%02x/%02x/%02x", 10, 0, 0x4AA5, 0, 0, 0x100);
  EXPECT_LIKE_LIBC(" size=%d flags=%x\r\n", 123456, 0x1A25);
  EXPECT_LIKE_LIBC("%.100s|%s", std::string(150, 'x').c_str(), "");
  EXPECT_LIKE_LIBC("[%.*s]", 3, "abcdef");
  EXPECT_LIKE_LIBC("[%-12s: ][%12s]", "Mod Addr", "right");
  // INT32_MIN has no positive counterpart in 32 bits, so its digits cannot be had by simply
  // negating it as an int32_t.
  EXPECT_LIKE_LIBC("%d %d %i %u", INT32_MIN, INT32_MAX, -1, UINT32_MAX);
  EXPECT_LIKE_LIBC("%lld %llu", INT64_MIN, UINT64_MAX);
  EXPECT_LIKE_LIBC("%c%c%5c%-3c|", 'a', 'b', 'c', 'd');
  EXPECT_LIKE_LIBC("100%% %s", "sure");
  // The length modifiers cut the value before it is printed: 0x1FF becomes ff and 0x1FFFF becomes
  // ffff, while 0xFF and 0xFFFF read as signed both become -1.
  EXPECT_LIKE_LIBC("%hhx %hx %hhd %hd", 0x1FF, 0x1FFFF, 0xFF, 0xFFFF);
  EXPECT_LIKE_LIBC("%zu %zd %jd", SIZE_MAX, ptrdiff_t{-5}, intmax_t{-7});
  EXPECT_LIKE_LIBC("%lx %ld", 0x7FFFFFFFul, -3L);
  // A zero with precision 0 prints no digits at all. The others give " -007", "0a    ", "-00042"
  // and "42    ": precision pads digits, width pads the field, zeros go after the sign, and '-'
  // overrides '0'.
  EXPECT_LIKE_LIBC("[%.0d][%.0x][%5.3d][%-6.2x][%06d][%-06d]", 0, 0, -7, 0xA, -42, 42);
  // A negative width from the arguments means left alignment, so the last field reads "12    ",
  // just like the middle one.
  EXPECT_LIKE_LIBC("[%*d][%-*d][%*d]", 6, 12, 6, 12, -6, 12);
  EXPECT_LIKE_LIBC("[%.*d][%.*s]", -1, 5, -1, "negative precision means none");
}

TEST(SafeFormatTest, PointersPrintFullWidthUpperCaseWithoutPrefix) {
  int local = 0;
  const void* pointers[] = {nullptr, &local, reinterpret_cast<void*>(uintptr_t{0xABC})};
  for (const void* p : pointers) {
    // snprintf's own %p differs between platforms, so the expected text is built from the integer
    // value: two digits per byte, which makes 0xABC 0000000000000ABC with 8-byte pointers.
    EXPECT_EQ(Safe("%p", p), Libc("%0*llX", static_cast<int>(2 * sizeof(void*)),
                                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p))));
  }
}

// A fixed stream of values of every width: small, near powers of two, and random.
class ValueStream {
 public:
  uint64_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, and the remainders below depend
    // on them, so higher bits are mixed in. The fixed start value makes a failure repeatable.
    const uint64_t r = state_ ^ (state_ >> 29);
    switch (count_++ % 4) {
      case 0:
        return r >> (r % 64);  // any width
      case 1:
        // Gives 2^k less 0 to 3, with k from 0 to 63. For k = 0 the difference can pass below zero
        // and wrap to the largest values, which is well defined for unsigned numbers.
        return (uint64_t{1} << (r % 64)) - (r >> 62);  // around a power of two
      case 2:
        return r % 300;  // small
      default:
        // Cut to 32 bits as a signed number, these become -1, -2 and -3, so the sweep also brings
        // small negatives to the %d formats.
        return ~uint64_t{0} - (r % 3);  // near the top
    }
  }

 private:
  uint64_t state_ = 0x5EED;
  uint64_t count_ = 0;
};

TEST(SafeFormatTest, GeneratedSweepMatchesSnprintf) {
  static const char* const kIntFormats[] = {"%d", "%i", "%2d", "%02d", "%-5d|", "%.3d", "%08d"};
  static const char* const kUnsignedFormats[] = {"%u", "%x", "%X", "%02x", "%08x", "%-9X|", "%.5u"};
  static const char* const kWideFormats[] = {"%lld", "%llu", "%016llx", "%llX", "%020llu"};
  static const char* const kSizeFormats[] = {"%zx", "%8zx", "%zu", "%-10zx|"};
  ValueStream values;
  for (int round = 0; round < 4000; ++round) {
    const uint64_t v = values.Next();
    for (const char* f : kIntFormats) EXPECT_LIKE_LIBC(f, static_cast<int32_t>(v));
    for (const char* f : kUnsignedFormats) EXPECT_LIKE_LIBC(f, static_cast<uint32_t>(v));
    for (const char* f : kWideFormats) EXPECT_LIKE_LIBC(f, static_cast<long long>(v));
    for (const char* f : kSizeFormats) EXPECT_LIKE_LIBC(f, static_cast<size_t>(v));
    // Widths from 0 to 19 fall on both sides of the 16 digits a 64-bit value can need, so padding
    // and overlong values both occur.
    const int width = static_cast<int>(v % 20);
    EXPECT_LIKE_LIBC("%0*llX", width, static_cast<unsigned long long>(v));
    // Lengths from 0 to 129 include the empty text and some beyond the 100 characters that
    // "%.100s" lets through.
    const std::string text(v % 130, static_cast<char>('a' + v % 26));
    EXPECT_LIKE_LIBC("%.100s", text.c_str());
    EXPECT_LIKE_LIBC("%*s", width, text.c_str());
    EXPECT_LIKE_LIBC("%.*s", width, text.c_str());
  }
}

TEST(SafeFormatTest, CutsAtEveryBufferSizeAndStaysTerminated) {
  const char* fmt = "%2d: %0*llX : %8zx : %s\r\n";
  const std::string whole = Libc(fmt, 3, 16, 0x1234ull, size_t{0x99}, "module.dll");
  // The whole text has 46 characters, so the sizes run from 1, room for the terminator alone, to
  // 48, one byte more than needed. Size 5 must give " 3: ", cut just before the address.
  for (int32_t size = 1; size <= static_cast<int32_t>(whole.size()) + 2; ++size) {
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    const int32_t n = SafeFormat(buf, size, fmt, 3, 16, 0x1234ull, size_t{0x99}, "module.dll");
    const auto want = std::min<size_t>(whole.size(), static_cast<size_t>(size - 1));
    EXPECT_EQ(n, static_cast<int32_t>(want)) << size;
    EXPECT_EQ(std::string(buf, n), whole.substr(0, want));
    EXPECT_EQ(buf[n], 0);
    // The array is larger than the largest size tried, so this byte exists and must still hold the
    // filling.
    EXPECT_EQ(buf[size], '#') << "wrote past the buffer at size " << size;
  }
  char untouched = '#';
  // With size 0 there is no room even for a terminator, so nothing may be written and the result
  // is 0. A null buffer gives 0 as well, whatever size is stated.
  EXPECT_EQ(SafeFormat(&untouched, 0, "abc"), 0);
  EXPECT_EQ(untouched, '#');
  EXPECT_EQ(SafeFormat(nullptr, 10, "abc"), 0);
}

TEST(SafeFormatTest, PrecisionBoundsTheReadOfAnUnterminatedText) {
  // Exactly four bytes on the heap: the sanitizer build reports any read past them.
  auto bytes = std::make_unique<char[]>(4);
  std::memcpy(bytes.get(), "wxyz", 4);
  EXPECT_EQ(Safe("[%.*s]", 4, bytes.get()), "[wxyz]");
  EXPECT_EQ(Safe("[%.2s]", bytes.get()), "[wx]");
}

TEST(SafeFormatTest, WhatIsNoConversionOfOursIsCopiedAsWritten) {
  EXPECT_EQ(Safe("a%qb"), "a%qb");
  // The unknown conversion is copied with its flag and width and takes no argument, so 7 is left
  // for the %d after it.
  EXPECT_EQ(Safe("%-5q|%d", 7), "%-5q|7");
  EXPECT_EQ(Safe("end%"), "end%");
  EXPECT_EQ(Safe("%s", static_cast<const char*>(nullptr)), "(null)");
  // A negative width is turned into its magnitude, and INT32_MIN has none that fits in an int32_t.
  // "5 " at the start shows that the field is still left-aligned and padded.
  EXPECT_EQ(Safe("%*d|", INT32_MIN, 5).substr(0, 2), "5 ");  // no overflow turning it around
}

TEST(SafeTextTest, AppendsWithinItsBufferAndCutsBack) {
  char storage[12];
  SafeText text(storage, sizeof storage);
  text.Append("abc");
  text.Format("%d", 42);
  EXPECT_STREQ(text.data(), "abc42");
  // The count limits what is taken from the text: "def" out of "defghijkl".
  text.Append("defghijkl", 3);
  EXPECT_STREQ(text.data(), "abc42def");
  text.FormatWithin(10, "%s", "123456");
  EXPECT_STREQ(text.data(), "abc42def1");  // 10 bytes allowed: nine characters and the end
  // Twelve bytes hold eleven characters. Nine are in use, so two of the four z's fit, and the
  // append that follows finds the text full and changes nothing.
  text.Format("%s", "zzzz");
  EXPECT_STREQ(text.data(), "abc42def1zz");
  EXPECT_EQ(text.length(), 11);
  text.Append("more");
  EXPECT_EQ(text.length(), 11);
  text.Truncate(3);
  EXPECT_STREQ(text.data(), "abc");
  text.Truncate(5);  // longer than the text: nothing happens
  EXPECT_STREQ(text.data(), "abc");
  text.Clear();
  EXPECT_EQ(text.length(), 0);
  EXPECT_STREQ(text.data(), "");
}

}  // namespace
}  // namespace qvex::crash
