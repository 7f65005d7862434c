// TInetRequest's steps that do not depend on the HTTP client: options, target, error texts, the
// retry, and the reply buffer.
#include "qvex/crash/upload/inet_exchange.h"

#include <cstring>
#include <mutex>

#include "qvex/crash/upload/inet_request.h"
#include "qvex/crash/upload/inet_url.h"
#include "qvex/sys_error.h"
#include "qvex/text/temp_text.h"
#include "qvex/trace_log.h"

namespace qvex::crash {

// Carries one HTTP request through the steps around the network exchange, which the caller passes
// in as a function. TInetRequestWith settles the options, host, path and port, runs the exchange,
// turns a failed step into the error text and may call itself once more without TLS. The exchange
// gathers the response in a ReplyBuffer local to that call; the caller's reply is written only
// after an exchange with no failed step, so a body cut short never reaches it.
bool ReplyBuffer::MakeRoom() {
  if (FreeBytes() >= kReplyStep) return true;
  return buffer_.Grow(kReplyStep);
}

bool ReplyBuffer::Append(const void* data, uint32_t n) {
  const auto* in = static_cast<const uint8_t*>(data);
  for (;;) {
    // Room is made after the last piece too, as for the read that would come next: the reply
    // then ends where a reader's would.
    if (!MakeRoom()) return false;
    if (n == 0) return true;
    // With 32768 bytes free, n = 40000 goes in as 32768 and then 7232, with a grow before the
    // second piece and another after it.
    const uint32_t piece = n < FreeBytes() ? n : FreeBytes();
    std::memcpy(FreeSpace(), in, piece);
    Advance(piece);
    in += piece;
    n -= piece;
  }
}

void ReplyBuffer::Deliver(DynBuf& reply) const {
  // The byte copied beyond the received ones is only a place for the terminator; the room made
  // after the last piece keeps it within committed memory.
  if (!reply.Assign(buffer_.base, buffer_.used + 1) || reply.data == nullptr) return;
  reply.data[buffer_.used] = 0;
  reply.used = buffer_.used;
}

uint32_t ResolveInetOptions(uint32_t options, bool tlsByDefault) {
  // Any bit counts as a choice: TINET_FORM alone (0x20) stays 0x20 and so selects port 80, even
  // where TLS is the default.
  if (options != 0) return options;
  return tlsByDefault ? TINET_HTTPS : 0;
}

bool OsAllowsTlsByDefault(uint32_t major, uint32_t minor) {
  return major > 6 || (major == 6 && minor >= 1);
}

bool OsAllowsHttp2(uint32_t major) {
  return major >= 10;
}

int32_t InetDefaultPort(uint32_t options) {
  return (options & TINET_HTTPS) != 0 ? 443 : 80;
}

uint32_t InetRequestFlags(uint32_t options) {
  return kInetPlainFlags | ((options & TINET_HTTPS) != 0 ? kInetSecureFlag : 0);
}

const char* InetContentType(uint32_t options) {
  return (options & TINET_FORM) != 0 ? "Content-Type: application/x-www-form-urlencoded"
                                     : "Content-Type: application/json";
}

// The retry carries TINET_RETRIED and lacks TINET_HTTPS; either is enough to make this false, so
// there is no third attempt.
bool InetRetryDue(const InetOutcome& outcome, uint32_t options) {
  return outcome.failed == InetStep::kSend && outcome.channelError &&
         (options & TINET_HTTPS) != 0 && (options & TINET_RETRIED) == 0;
}

const char* InetErrorFormat(InetStep step) {
  switch (step) {
    case InetStep::kNone:
      return nullptr;
    case InetStep::kOpen:
      return "InternetOpen err %d\n";
    case InetStep::kConnect:
      return "InternetConnect err %d\n";
    case InetStep::kOpenRequest:
      return "HttpOpenRequest err %d\n";
    case InetStep::kSend:
      return "HttpSendRequest err %d\n";
    case InetStep::kGrow:
      return "vbuf grow err %d\n";
    case InetStep::kRead:
      return "InternetReadFile err %d\n";
  }
  return nullptr;
}

void TraceInetRequest(const InetExchange& exchange) {
  const uint32_t shown = exchange.length < kTracedBodyBytes ? exchange.length : kTracedBodyBytes;
  // The body need not end in a zero: the precision, the smaller of its length and 300, stops %.*s
  // from reading past it.
  TraceMsg("host=%s path=%s data_len=%d data=%.*s\n", exchange.host, exchange.path,
           static_cast<int>(exchange.length), static_cast<int>(shown),
           exchange.body != nullptr ? static_cast<const char*>(exchange.body) : "");
}

int32_t TInetRequestWith(InetExchangeFn run, const char* host, const char* path, const void* body,
                         uint32_t length, DynBuf& reply, OwnedStr& error, uint32_t options) {
  static std::once_flag loaded;
  std::call_once(loaded, LoadInetLibraryOnce);

  ReplyBuffer received;
  received.Reserve();
  OwnedStr hostText, pathText;
  Assign(hostText, host);
  Assign(pathText, path);
  options = ResolveInetOptions(options, InetTlsByDefault());
  int32_t port = InetDefaultPort(options);

  if (std::strstr(TextOrEmpty(hostText), "://") != nullptr) {
    bool https = false;
    if (!TInetCrackUrl(host, &hostText, &pathText, &port, &https)) {
      Assign(error, FormatTemp("URL parse err %d\n", LastSysError()));
      return 0;
    }
    options = https ? options | TINET_HTTPS : options & ~TINET_HTTPS;
  }

  const InetExchange exchange{TextOrEmpty(hostText),
                              TextOrEmpty(pathText),
                              port,
                              options,
                              InetContentType(options),
                              body,
                              length};
  const InetOutcome outcome = run(exchange, received);
  if (outcome.failed != InetStep::kNone) {
    Assign(error, FormatTemp(InetErrorFormat(outcome.failed), outcome.error));
  }
  // TINET_RETRIED also keeps the retry's options from being 0, which ResolveInetOptions could turn
  // back into TLS: 0x04 becomes 0x10.
  if (InetRetryDue(outcome, options)) {
    // The same body once more, over plain HTTP to port 80 of the host the URL named. The error
    // text keeps the handshake's failure unless the retry fails too.
    return TInetRequestWith(run, TextOrEmpty(hostText), TextOrEmpty(pathText), body, length, reply,
                            error, (options & ~TINET_HTTPS) | TINET_RETRIED);
  }
  if (outcome.failed == InetStep::kNone) received.Deliver(reply);
  // The status can be nonzero although reading the body failed; reply is then untouched and error
  // is set.
  return outcome.status;
}

}  // namespace qvex::crash
