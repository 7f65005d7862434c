// Splitting URLs: the platform's splitter (InternetCrackUrlA on Windows) and the portable one
// agree on the same table; TInetCrackUrl's scheme rule.
#include "qvex/crash/upload/inet_url.h"

#include <gtest/gtest.h>

#include <string>

namespace qvex::crash {
namespace {

struct Split {
  bool ok;
  std::string host, path;
  UrlScheme scheme;
  uint16_t port;
};

using Splitter = bool (*)(const char*, char*, uint32_t, char*, uint32_t, UrlScheme*, uint16_t*);

Split SplitWith(Splitter split, const char* url) {
  char host[kUrlHostRoom], path[kUrlPathRoom];
  Split s{};
  s.ok = split(url, host, kUrlHostRoom, path, kUrlPathRoom, &s.scheme, &s.port);
  if (s.ok) {
    s.host = host;
    s.path = path;
  }
  return s;
}

TEST(InetUrlTest, PlatformAndPortableSplittersAgree) {
  const struct {
    const char* url;
    const char* host;
    const char* path;
    UrlScheme scheme;
    uint16_t port;
  } rows[] = {
      {"http://example.org", "example.org", "", UrlScheme::kHttp, 80},
      {"https://example.org/exp_upd.md", "example.org", "/exp_upd.md", UrlScheme::kHttps, 443},
      {"https://127.0.0.1:8443/a/b", "127.0.0.1", "/a/b", UrlScheme::kHttps, 8443},
      {"http://127.0.0.1:8080/", "127.0.0.1", "/", UrlScheme::kHttp, 8080},
      {"HTTPS://Reports.Example.org/x", "Reports.Example.org", "/x", UrlScheme::kHttps, 443},
      {"http://user:secret@example.org:81/p", "example.org", "/p", UrlScheme::kHttp, 81},
      {"http://example.org/p?q=1", "example.org", "/p?q=1", UrlScheme::kHttp, 80},
      {"ftp://example.org/file", "example.org", "/file", UrlScheme::kOther, 0},
  };
  for (const auto& row : rows) {
    for (Splitter split : {&CrackUrl, &SplitUrl}) {
      SCOPED_TRACE(std::string(row.url) + (split == &SplitUrl ? " portable" : " platform"));
      const Split s = SplitWith(split, row.url);
      ASSERT_TRUE(s.ok);
      EXPECT_EQ(s.host, row.host);
      EXPECT_EQ(s.path, row.path);
      EXPECT_EQ(s.scheme, row.scheme);
      // The port of a scheme other than these two is whatever its default is.
      if (row.scheme != UrlScheme::kOther) {
        EXPECT_EQ(s.port, row.port);
      }
    }
  }
}

TEST(InetUrlTest, PortableSplitterRefusesWhatCannotBeARequestTarget) {
  const std::string longHost = "http://" + std::string(kUrlHostRoom, 'h') + "/";
  for (const char* url : {"example.org", "://example.org", "http://", "http:///path",
                          "http://host:/", "http://host:0/", "http://host:65536/",
                          "http://host:8o/", "http://[::1/", longHost.c_str()}) {
    EXPECT_FALSE(SplitWith(&SplitUrl, url).ok) << url;
  }
  const Split v6 = SplitWith(&SplitUrl, "https://[::1]:8443/x");
  ASSERT_TRUE(v6.ok);
  EXPECT_EQ(v6.host, "[::1]");
  EXPECT_EQ(v6.port, 8443);
}

TEST(InetUrlTest, CrackUrlFillsOnlyWhatIsAskedAndKnowsTwoSchemes) {
  OwnedStr host, path;
  int32_t port = 0;
  bool https = false;
  ASSERT_TRUE(TInetCrackUrl("https://127.0.0.1:4443/exp_upd.md", &host, &path, &port, &https));
  EXPECT_STREQ(TextOrEmpty(host), "127.0.0.1");
  EXPECT_STREQ(TextOrEmpty(path), "/exp_upd.md");
  EXPECT_EQ(port, 4443);
  EXPECT_TRUE(https);

  // http leaves the flag as it was.
  https = true;
  ASSERT_TRUE(TInetCrackUrl("http://a.example/", nullptr, nullptr, nullptr, &https));
  EXPECT_TRUE(https);
  https = false;
  ASSERT_TRUE(TInetCrackUrl("http://a.example/", &host, nullptr, &port, &https));
  EXPECT_FALSE(https);
  EXPECT_EQ(port, 80);

  Assign(host, "kept");
  EXPECT_FALSE(TInetCrackUrl("ftp://a.example/x", &host, &path, &port, &https));
  EXPECT_STREQ(TextOrEmpty(host), "kept");
}

}  // namespace
}  // namespace qvex::crash
