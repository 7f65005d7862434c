// Windows body of inet_exchange.h: the exchange over WinINet, loaded from the system directory at
// the first request and bound by the delay-import thunks.
#include <windows.h>
// After windows.h, which wininet.h needs.
#include <wininet.h>

#include <cstring>

#include "qvex/crash/upload/inet_exchange.h"
#include "qvex/crash/upload/inet_request.h"
#include "qvex/crash/upload/upload_texts.h"
#include "qvex/library_loader_win.h"
#include "qvex/trace_log.h"

// Newer than the toolchain's wininet.h may be.
#ifndef INTERNET_OPTION_ENABLE_HTTP_PROTOCOL
#define INTERNET_OPTION_ENABLE_HTTP_PROTOCOL 148
#endif
#ifndef HTTP_PROTOCOL_FLAG_HTTP2
#define HTTP_PROTOCOL_FLAG_HTTP2 2
#endif

namespace qvex::crash {
namespace {

// The system's version as the program saw it at its first request. With the manifest's
// supportedOS entries GetVersionExA tells the true version; a failure reads as 0.0.
const OSVERSIONINFOA& OsVersion() {
  static const OSVERSIONINFOA version = [] {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) v.dwMajorVersion = v.dwMinorVersion = 0;
    return v;
  }();
  return version;
}

// Closes a WinINet handle at the end of its scope.
class InetHandle {
 public:
  explicit InetHandle(HINTERNET h) : h_(h) {}
  ~InetHandle() {
    if (h_ != nullptr) InternetCloseHandle(h_);
  }
  InetHandle(const InetHandle&) = delete;
  InetHandle& operator=(const InetHandle&) = delete;
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

InetOutcome Failed(InetStep step, DWORD error) {
  InetOutcome outcome;
  outcome.failed = step;
  outcome.error = static_cast<int>(error);
  return outcome;
}

}  // namespace

void LoadInetLibraryOnce() {
  // By full path from the system directory, ahead of the delay-import thunk that would otherwise
  // load it by name. The result does not matter: a failed load shows at InternetOpenA.
  TLoadSystemLibraryOnce(L"wininet.dll");
}

void testing::SetInetTrustFile(const char*) {}

bool InetTlsByDefault() {
  return OsAllowsTlsByDefault(OsVersion().dwMajorVersion, OsVersion().dwMinorVersion);
}

InetOutcome RunInetExchange(const InetExchange& x, ReplyBuffer& reply) {
  const bool tls = (x.options & TINET_HTTPS) != 0;
  InetHandle internet(
      InternetOpenA(TextOrEmpty(userAgentText), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (internet.get() == nullptr) return Failed(InetStep::kOpen, GetLastError());
  if (tls && OsAllowsHttp2(OsVersion().dwMajorVersion)) {
    DWORD http2 = HTTP_PROTOCOL_FLAG_HTTP2;
    InternetSetOptionW(internet.get(), INTERNET_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
  }
  InetHandle connection(InternetConnectA(internet.get(), x.host, static_cast<INTERNET_PORT>(x.port),
                                         nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (connection.get() == nullptr) return Failed(InetStep::kConnect, GetLastError());
  InetHandle request(
      HttpOpenRequestA(connection.get(), (x.options & TINET_GET) != 0 ? "GET" : "POST", x.path,
                       "HTTP/1.1", nullptr, nullptr, InetRequestFlags(x.options), 0));
  if (request.get() == nullptr) return Failed(InetStep::kOpenRequest, GetLastError());

  TraceInetRequest(x);
  if (Length(extraHeaderText) != 0) {
    HttpAddRequestHeadersA(request.get(), TextOrEmpty(extraHeaderText), static_cast<DWORD>(-1),
                           HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  }
  // WinINet's signature takes the body as writable; it only reads it.
  if (!HttpSendRequestA(request.get(), x.contentType,
                        static_cast<DWORD>(std::strlen(x.contentType)), const_cast<void*>(x.body),
                        x.length)) {
    InetOutcome outcome = Failed(InetStep::kSend, GetLastError());
    outcome.channelError = outcome.error == ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    return outcome;
  }

  InetOutcome outcome;
  DWORD status = 0, statusSize = sizeof status;
  HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                 &statusSize, nullptr);
  outcome.status = static_cast<int32_t>(status);
  TraceMsg("status=%d\n", outcome.status);
  for (;;) {
    if (!reply.MakeRoom()) {
      outcome.failed = InetStep::kGrow;
      outcome.error = static_cast<int>(GetLastError());
      break;
    }
    DWORD got = 0;
    if (!InternetReadFile(request.get(), reply.FreeSpace(), reply.FreeBytes(), &got)) {
      outcome.failed = InetStep::kRead;
      outcome.error = static_cast<int>(GetLastError());
      break;
    }
    reply.Advance(got);
    if (got == 0) break;
  }
  return outcome;
}

}  // namespace qvex::crash
