// POSIX body of inet_exchange.h: the exchange over libcurl, loaded with dlopen at the first
// request (libcurl.so.4, else the GnuTLS build). curl.h serves only for its types and constants.
//
// Error numbers in the texts are libcurl's CURLcode values: 35 (CURLE_SSL_CONNECT_ERROR, the TLS
// handshake failed) stands where WinINet says 12157 and earns the retry over plain HTTP; 60
// (CURLE_PEER_FAILED_VERIFICATION, the server's certificate refused) does not; 2
// (CURLE_FAILED_INIT) is "InternetOpen err" when libcurl cannot be loaded or started.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>

#include "qvex/crash/upload/inet_exchange.h"
#include "qvex/crash/upload/inet_request.h"
#include "qvex/crash/upload/inet_url.h"
#include "qvex/crash/upload/upload_texts.h"
#include "qvex/lazy_library_posix.h"
#include "qvex/sys_error.h"
#include "qvex/trace_log.h"

namespace qvex::crash {
namespace {

// A connection must be up within this time, and the whole exchange, the report's megabytes
// included, must end within the other: a crash never waits on the network for longer.
constexpr long kConnectLimitMs = 10'000;
constexpr long kTransferLimitMs = 120'000;

LazyLibrary libcurl("libcurl.so.4");
LazyLibrary libcurlGnutls("libcurl-gnutls.so.4");

struct CurlApi {
  CURLcode (*globalInit)(long flags);
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easyPerform)(CURL* curl);
  CURLcode (*easyGetinfo)(CURL* curl, CURLINFO info, ...);
  void (*easyCleanup)(CURL* curl);
  curl_slist* (*slistAppend)(curl_slist* list, const char* text);
  void (*slistFreeAll)(curl_slist* list);
};

CurlApi curlApi{};
bool curlReady = false;
const char* trustFile = nullptr;  // null: the system's trust store

bool BindCurl(LazyLibrary& library) {
  CurlApi& a = curlApi;
  return library.Bind("curl_global_init", &a.globalInit) &&
         library.Bind("curl_easy_init", &a.easyInit) &&
         library.Bind("curl_easy_setopt", &a.easySetopt) &&
         library.Bind("curl_easy_perform", &a.easyPerform) &&
         library.Bind("curl_easy_getinfo", &a.easyGetinfo) &&
         library.Bind("curl_easy_cleanup", &a.easyCleanup) &&
         library.Bind("curl_slist_append", &a.slistAppend) &&
         library.Bind("curl_slist_free_all", &a.slistFreeAll);
}

// The reply's sink: the body goes into the reply buffer, and a buffer that cannot grow stops the
// transfer.
struct Sink {
  ReplyBuffer* reply;
  bool growFailed;
  int growError;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // libcurl hands at most CURL_MAX_WRITE_SIZE at a time, far below 32 bits.
  if (n > UINT32_MAX || !sink->reply->Append(data, static_cast<uint32_t>(n))) {
    sink->growFailed = true;
    sink->growError = LastSysError();
    return 0;
  }
  return n;
}

// The URL of an exchange: scheme, host (bracketed when it is an IPv6 address), port and path.
bool BuildUrl(const InetExchange& x, char* url, size_t room) {
  const bool ipv6 = std::strchr(x.host, ':') != nullptr && x.host[0] != '[';
  const char* path = x.path[0] == 0 ? "/" : x.path;
  const int n =
      snprintf(url, room, "%s://%s%s%s:%d%s%s", (x.options & TINET_HTTPS) != 0 ? "https" : "http",
               ipv6 ? "[" : "", x.host, ipv6 ? "]" : "", static_cast<int>(x.port),
               path[0] == '/' ? "" : "/", path);
  return n > 0 && static_cast<size_t>(n) < room;
}

class CurlEasy {
 public:
  CurlEasy() : curl_(curlApi.easyInit()) {}
  ~CurlEasy() {
    if (headers_ != nullptr) curlApi.slistFreeAll(headers_);
    if (curl_ != nullptr) curlApi.easyCleanup(curl_);
  }
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  CURL* get() const { return curl_; }
  template <class T>
  CURLcode Set(CURLoption option, T value) {
    return curlApi.easySetopt(curl_, option, value);
  }
  bool AddHeader(const char* line) {
    curl_slist* list = curlApi.slistAppend(headers_, line);
    if (list == nullptr) return false;
    headers_ = list;
    return true;
  }
  curl_slist* headers() const { return headers_; }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
};

InetOutcome Failed(InetStep step, int error) {
  InetOutcome outcome;
  outcome.failed = step;
  outcome.error = error;
  return outcome;
}

// Every option of the request; the first libcurl refuses is returned.
CURLcode SetRequestOptions(CurlEasy& easy, const InetExchange& x, const char* url, Sink* sink) {
  const bool tls = (x.options & TINET_HTTPS) != 0;
  const bool get = (x.options & TINET_GET) != 0;
  const CURLcode codes[] = {
      easy.Set(CURLOPT_URL, url),
      // The report goes where the URL says, never on to where a reply points.
      easy.Set(CURLOPT_FOLLOWLOCATION, 0L),
      // The server's certificate and name are checked against the system's trust store.
      easy.Set(CURLOPT_SSL_VERIFYPEER, 1L),
      easy.Set(CURLOPT_SSL_VERIFYHOST, 2L),
      // HTTP/2 where the TLS server offers it; plain HTTP stays HTTP/1.1, as WinINet speaks it.
      easy.Set(CURLOPT_HTTP_VERSION,
               static_cast<long>(tls ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1)),
      easy.Set(CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs),
      easy.Set(CURLOPT_TIMEOUT_MS, kTransferLimitMs),
      // No signals: the timeouts must not use SIGALRM in a process that may be crash handling.
      easy.Set(CURLOPT_NOSIGNAL, 1L),
      easy.Set(CURLOPT_HTTPHEADER, easy.headers()),
      easy.Set(CURLOPT_WRITEFUNCTION, &WriteBody),
      easy.Set(CURLOPT_WRITEDATA, static_cast<void*>(sink)),
      Length(userAgentText) != 0 ? easy.Set(CURLOPT_USERAGENT, TextOrEmpty(userAgentText))
                                 : CURLE_OK,
      trustFile != nullptr ? easy.Set(CURLOPT_CAINFO, trustFile) : CURLE_OK,
      trustFile != nullptr ? easy.Set(CURLOPT_CAPATH, static_cast<const char*>(nullptr)) : CURLE_OK,
  };
  for (CURLcode code : codes) {
    if (code != CURLE_OK) return code;
  }
  if (get && x.length == 0) return easy.Set(CURLOPT_HTTPGET, 1L);
  // The body goes as it is, without a copy; a GET with a body sends it as WinINet would.
  CURLcode code = easy.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.length));
  if (code == CURLE_OK) code = easy.Set(CURLOPT_POSTFIELDS, x.body != nullptr ? x.body : "");
  if (code == CURLE_OK && get) code = easy.Set(CURLOPT_CUSTOMREQUEST, "GET");
  return code;
}

}  // namespace

void LoadInetLibraryOnce() {
  curlReady = (BindCurl(libcurl) || BindCurl(libcurlGnutls)) &&
              curlApi.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

bool InetTlsByDefault() {
  return true;
}

void testing::SetInetTrustFile(const char* pemFile) {
  trustFile = pemFile;
}

InetOutcome RunInetExchange(const InetExchange& x, ReplyBuffer& reply) {
  if (!curlReady) return Failed(InetStep::kOpen, CURLE_FAILED_INIT);
  CurlEasy easy;
  if (easy.get() == nullptr) return Failed(InetStep::kOpen, CURLE_FAILED_INIT);

  // Scheme, brackets, port and separators take far fewer than 64 bytes.
  char url[kUrlHostRoom + kUrlPathRoom + 64];
  if (!BuildUrl(x, url, sizeof url)) return Failed(InetStep::kConnect, CURLE_URL_MALFORMAT);
  // WinINet sends no "Expect: 100-continue"; neither does this client, so a large body does not
  // wait for a server that never answers it.
  if (!easy.AddHeader(x.contentType) || !easy.AddHeader("Expect:") ||
      (Length(extraHeaderText) != 0 && !easy.AddHeader(TextOrEmpty(extraHeaderText)))) {
    return Failed(InetStep::kOpenRequest, CURLE_OUT_OF_MEMORY);
  }
  Sink sink{&reply, false, 0};
  const CURLcode set = SetRequestOptions(easy, x, url, &sink);
  if (set != CURLE_OK) return Failed(InetStep::kOpenRequest, set);

  TraceInetRequest(x);
  const CURLcode result = curlApi.easyPerform(easy.get());
  long status = 0;
  curlApi.easyGetinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  InetOutcome outcome;
  outcome.status = static_cast<int32_t>(status);
  if (status != 0) TraceMsg("status=%d\n", outcome.status);
  if (result == CURLE_OK) return outcome;
  if (sink.growFailed) {
    outcome.failed = InetStep::kGrow;
    outcome.error = sink.growError;
  } else if (status != 0) {
    // The response had begun: the failure came while its body was read.
    outcome.failed = InetStep::kRead;
    outcome.error = result;
  } else {
    outcome.failed = InetStep::kSend;
    outcome.error = result;
    outcome.channelError = result == CURLE_SSL_CONNECT_ERROR;
  }
  return outcome;
}

}  // namespace qvex::crash
