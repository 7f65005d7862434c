// TInetCrackUrl over the platform's splitter, and the portable splitter itself.
#include "qvex/crash/upload/inet_url.h"

#include <cstring>

#include "qvex/crash/dyn_buf.h"
#include "qvex/sys_error.h"
#include "qvex/trace_log.h"

namespace qvex::crash {
namespace {

// Takes a URL apart into host, path, port and an https flag. SplitUrl finds the scheme, then the
// authority, and looks for user name, host and port only inside that; the rest, query and fragment
// included, becomes the path. A part too long for its buffer is refused, not cut. TInetCrackUrl
// has CrackUrl fill temporary buffers and writes the caller's outputs only once the scheme has
// proved to be http or https.
bool SameLetters(const char* text, size_t length, const char* lower) {
  if (std::strlen(lower) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool CopyPart(char* dst, uint32_t room, const char* src, size_t length) {
  // The room includes the terminator, so a part of exactly room bytes is refused.
  if (length >= room) return false;
  std::memcpy(dst, src, length);
  dst[length] = 0;
  return true;
}

bool Refuse() {
  SetLastSysError(InvalidArgumentError());
  return false;
}

}  // namespace

bool SplitUrl(const char* url, char* host, uint32_t hostRoom, char* path, uint32_t pathRoom,
              UrlScheme* scheme, uint16_t* port) {
  const char* separator = std::strstr(url, "://");
  if (separator == nullptr || separator == url) return Refuse();
  const auto schemeLength = static_cast<size_t>(separator - url);
  *scheme = SameLetters(url, schemeLength, "https")  ? UrlScheme::kHttps
            : SameLetters(url, schemeLength, "http") ? UrlScheme::kHttp
                                                     : UrlScheme::kOther;

  // The authority ends where the path, a query or a fragment begins.
  const char* authority = separator + 3;
  // Ending the authority first keeps an '@' or ':' in the path from being taken for a user name or
  // a port.
  const char* end = authority + std::strcspn(authority, "/?#");
  // A user name and password, if any, end at the authority's last '@'.
  for (const char* p = end; p > authority; --p) {
    if (p[-1] == '@') {
      authority = p;
      break;
    }
  }
  // A bracketed IPv6 address keeps its colons; the port follows its closing bracket.
  const char* hostEnd = end;
  if (*authority == '[') {
    const char* close = static_cast<const char*>(std::memchr(authority, ']', end - authority));
    if (close == nullptr) return Refuse();
    hostEnd = close + 1;
    if (hostEnd != end && *hostEnd != ':') return Refuse();
  } else {
    const char* colon = static_cast<const char*>(std::memchr(authority, ':', end - authority));
    if (colon != nullptr) hostEnd = colon;
  }
  if (hostEnd == authority) return Refuse();

  uint32_t number = *scheme == UrlScheme::kHttps ? 443 : *scheme == UrlScheme::kHttp ? 80 : 0;
  if (hostEnd != end) {
    const char* digits = hostEnd + 1;
    // An empty port is refused, and five digits give at most 99999, so the sum below cannot
    // overflow before its range check.
    if (digits == end || end - digits > 5) return Refuse();
    number = 0;
    for (const char* p = digits; p != end; ++p) {
      if (*p < '0' || *p > '9') return Refuse();
      number = number * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (number == 0 || number > 65535) return Refuse();
  }
  if (!CopyPart(host, hostRoom, authority, static_cast<size_t>(hostEnd - authority)) ||
      !CopyPart(path, pathRoom, end, std::strlen(end))) {
    return Refuse();
  }
  *port = static_cast<uint16_t>(number);
  return true;
}

// Null outputs are skipped. *https is only ever set to true, so the caller must start it as false.
bool TInetCrackUrl(const char* url, OwnedStr* host, OwnedStr* path, int32_t* port, bool* https) {
  DynBuf hostBuf, pathBuf;
  if (!hostBuf.Alloc(kUrlHostRoom) || !pathBuf.Alloc(kUrlPathRoom)) return false;
  char* hostText = reinterpret_cast<char*>(hostBuf.data);
  char* pathText = reinterpret_cast<char*>(pathBuf.data);
  UrlScheme scheme = UrlScheme::kOther;
  uint16_t number = 0;
  if (!CrackUrl(url, hostText, kUrlHostRoom, pathText, kUrlPathRoom, &scheme, &number)) {
    TraceMsg("InternetCrackUrl err(%d)\n", LastSysError());
    return false;
  }
  if (scheme == UrlScheme::kHttps) {
    if (https != nullptr) *https = true;
  } else if (scheme != UrlScheme::kHttp) {
    TraceMsg("Scheme not http/https\n");
    return false;
  }
  if (host != nullptr) Assign(*host, hostText);
  if (path != nullptr) Assign(*path, pathText);
  if (port != nullptr) *port = number;
  return true;
}

}  // namespace qvex::crash
