// Windows body of CrackUrl: WinINet's InternetCrackUrlA, bound at its first call.
#include <windows.h>
// After windows.h, which wininet.h needs.
#include <wininet.h>

#include "qvex/crash/upload/inet_url.h"

namespace qvex::crash {

bool CrackUrl(const char* url, char* host, uint32_t hostRoom, char* path, uint32_t pathRoom,
              UrlScheme* scheme, uint16_t* port) {
  // Only the host name and the path are asked for; WinINet then leaves the query in the path.
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = hostRoom;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = pathRoom;
  host[0] = path[0] = 0;
  if (!InternetCrackUrlA(url, static_cast<DWORD>(lstrlenA(url)), 0, &parts)) return false;
  *scheme = parts.nScheme == INTERNET_SCHEME_HTTPS  ? UrlScheme::kHttps
            : parts.nScheme == INTERNET_SCHEME_HTTP ? UrlScheme::kHttp
                                                    : UrlScheme::kOther;
  *port = parts.nPort;
  return true;
}

}  // namespace qvex::crash
