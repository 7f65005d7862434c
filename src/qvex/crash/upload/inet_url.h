// Splitting a URL for the crash report's HTTP client: the scheme, host name, port and URL path.
// Normal context.
#pragma once

#include <cstdint>

#include "qvex/text/owned_str.h"

namespace qvex::crash {

// The room for a URL's host name and for its path, terminators included.
inline constexpr uint32_t kUrlHostRoom = 1024;
inline constexpr uint32_t kUrlPathRoom = 16384;

enum class UrlScheme : uint8_t { kOther, kHttp, kHttps };

// The platform's splitter (WinINet's InternetCrackUrlA on Windows, SplitUrl on POSIX): the host
// name into `host` (`hostRoom` bytes), the path with any query into `path` (`pathRoom` bytes),
// the scheme, and the port (the scheme's default when the URL names none). False when the URL
// cannot be split or a part does not fit; LastSysError() then says why.
bool CrackUrl(const char* url, char* host, uint32_t hostRoom, char* path, uint32_t pathRoom,
              UrlScheme* scheme, uint16_t* port);

// The portable splitter of "scheme://[user[:password]@]host[:port][path]", with CrackUrl's
// contract. The path is what follows the host and port, as it is (an empty text when nothing
// does); escapes are not decoded. An empty host, or a port that is not a number from 1 to
// 65535, fails.
bool SplitUrl(const char* url, char* host, uint32_t hostRoom, char* path, uint32_t pathRoom,
              UrlScheme* scheme, uint16_t* port);

// Splits `url` and fills each part that is given: the host name, the URL path, the port, and the
// HTTPS flag, set for https and left alone for http. False, with a trace line, when the URL cannot
// be split or its scheme is neither http nor https.
bool TInetCrackUrl(const char* url, OwnedStr* host, OwnedStr* path, int32_t* port, bool* https);

}  // namespace qvex::crash
