// TInetRequest: the in-house HTTP client that sends the crash report, one request with a body and
// a set of option bits. Normal context (it allocates and blocks on the network).
#pragma once

#include <cstdint>

#include "qvex/crash/dyn_buf.h"
#include "qvex/text/owned_str.h"

namespace qvex::crash {

// Option bits.
inline constexpr uint32_t TINET_GET = 0x02;      // "GET" instead of "POST"
inline constexpr uint32_t TINET_HTTPS = 0x04;    // TLS, port 443 (without it: plain HTTP, 80)
inline constexpr uint32_t TINET_RETRIED = 0x10;  // the single retry over plain HTTP (internal)
inline constexpr uint32_t TINET_FORM = 0x20;     // a URL-encoded form instead of JSON

// Sends `length` bytes of `body` to `path` on `host`, which is a host name or a whole URL
// ("https://host:port/path": its scheme, port and path then replace the options' and `path`).
// Options 0 stand for TINET_HTTPS where the system is new enough for it. Returns the response's
// HTTP status, or 0 when none arrived. On success `reply` holds the response body and a
// terminator (used = the body's length); on failure `reply` is left as it was and `error` holds
// the failing step's message ("HttpSendRequest err 12157\n"). A TLS handshake that fails is
// tried once more over plain HTTP on port 80; its status is then the result.
int32_t TInetRequest(const char* host, const char* path, const void* body, uint32_t length,
                     DynBuf& reply, OwnedStr& error, uint32_t options);

}  // namespace qvex::crash
