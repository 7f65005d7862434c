// POSIX body of CrackUrl: the portable splitter.
#include "qvex/crash/upload/inet_url.h"

namespace qvex::crash {

bool CrackUrl(const char* url, char* host, uint32_t hostRoom, char* path, uint32_t pathRoom,
              UrlScheme* scheme, uint16_t* port) {
  return SplitUrl(url, host, hostRoom, path, pathRoom, scheme, port);
}

}  // namespace qvex::crash
