// base64url of the report's fields: the platform's encoder (crypt32 on Windows) against fixed
// texts and against the portable encoder, and the rewriting of standard base64.
#include "qvex/crash/upload/base64url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvex::crash {
namespace {

std::string Encode(const std::string& bytes) {
  std::string out(Base64UrlRoom(bytes.size()), '\x7f');
  const uint32_t n = TBase64UrlEnc(bytes.data(), static_cast<uint32_t>(bytes.size()), out.data());
  EXPECT_EQ(out[n], '\0');
  return out.substr(0, n);
}

TEST(Base64UrlTest, PlatformEncoderGivesTheUrlAlphabetWithoutPadding) {
  const struct {
    std::string in;
    const char* out;
  } rows[] = {
      {"abc", "YWJj"},
      {"\xFB", "-w"},
      {"\xFF\xFF", "__8"},
      {"", ""},
      // RFC 4648's vectors, padding cut.
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97"
                   "\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf"
                   "\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                   48),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
  };
  for (const auto& row : rows) EXPECT_EQ(Encode(row.in), row.out) << row.out;
}

TEST(Base64UrlTest, PlatformAndPortableEncodersAgreeOnEveryLength) {
  // Past 48 bytes crypt32 breaks its lines; up to 200 covers several breaks and each remainder.
  std::vector<uint8_t> data(200);
  uint32_t x = 12345;
  for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  for (uint32_t n = 0; n <= data.size(); ++n) {
    std::string platform(Base64UrlRoom(n), '\0'), portable(Base64UrlRoom(n), '\0');
    const uint32_t a = TBase64UrlEnc(data.data(), n, platform.data());
    const uint32_t b = EncodeBase64Url(data.data(), n, portable.data());
    ASSERT_EQ(a, (4 * n + 2) / 3) << n;
    ASSERT_EQ(a, b) << n;
    ASSERT_EQ(platform, portable) << n;
  }
}

TEST(Base64UrlTest, StandardTextLosesLineBreaksPaddingAndPlusSlash) {
  char out[64];
  EXPECT_EQ(Base64TextToUrl("+/+/\r\nab==\r\n", out), 6u);
  EXPECT_STREQ(out, "-_-_ab");
  EXPECT_EQ(Base64TextToUrl("", out), 0u);
  EXPECT_STREQ(out, "");
  // In place, as the Windows encoder may use it.
  char text[] = "Zm9v\nYg==";
  EXPECT_EQ(Base64TextToUrl(text, text), 6u);
  EXPECT_STREQ(text, "Zm9vYg");
}

}  // namespace
}  // namespace qvex::crash
