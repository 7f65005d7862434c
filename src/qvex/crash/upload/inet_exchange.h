// What TInetRequest asks of the platform's HTTP client (WinINet on Windows, libcurl on POSIX),
// and the rules both clients share: the options, the port, the request flags, the reply buffer
// and its limit, the error texts and the retry. Bodies: inet_exchange.cpp (the shared rules),
// inet_exchange_posix.cpp and inet_exchange_win.cpp (the clients). Normal context.
#pragma once

#include <cstdint>

#include "qvex/crash/dyn_buf.h"
#include "qvex/text/owned_str.h"
#include "qvex/vbuf.h"

namespace qvex::crash {

// The reply buffer commits 32 KiB at first and grows by as much, up to 20 MiB.
inline constexpr uint32_t kReplyStep = 0x8000;
inline constexpr uint32_t kReplyMaximum = 0x1400000;

// The body bytes the request's trace line shows at most.
inline constexpr uint32_t kTracedBodyBytes = 300;

// WinINet's request flags: INTERNET_FLAG_RELOAD | INTERNET_FLAG_EXISTING_CONNECT |
// INTERNET_FLAG_NO_CACHE_WRITE, and INTERNET_FLAG_SECURE for TLS.
inline constexpr uint32_t kInetPlainFlags = 0xA4000000;
inline constexpr uint32_t kInetSecureFlag = 0x00800000;

// The reply's bytes: reserved once for the whole maximum, so that what was received never moves.
class ReplyBuffer {
 public:
  // Commits the first step; false when the address space cannot be had.
  bool Reserve() { return buffer_.Reserve(kReplyStep, kReplyMaximum); }
  // Before each read: grows by a step when fewer than kReplyStep committed bytes are free. False
  // when the buffer cannot grow (its maximum reached, or the system refuses).
  bool MakeRoom();
  uint8_t* FreeSpace() { return buffer_.base + buffer_.used; }
  uint32_t FreeBytes() const { return buffer_.committed - buffer_.used; }
  // Counts `n` bytes written at FreeSpace().
  void Advance(uint32_t n) { buffer_.used += n; }
  // Copies `n` bytes in, making room before each piece and after the last, as reads into
  // FreeSpace() would. False at the first grow that fails; what was copied stays counted.
  bool Append(const void* data, uint32_t n);
  // Gives `reply` the received bytes and a terminator (used = their count, size = used + 1).
  void Deliver(DynBuf& reply) const;
  uint32_t Used() const { return buffer_.used; }

 private:
  VBuf buffer_;
};

// The step of an exchange that failed, each with its own error text.
enum class InetStep : uint8_t { kNone, kOpen, kConnect, kOpenRequest, kSend, kGrow, kRead };

// One request as TInetRequest has prepared it.
struct InetExchange {
  const char* host;
  const char* path;
  int32_t port;
  uint32_t options;         // TINET_* bits, resolved
  const char* contentType;  // the whole header line, without a line end
  const void* body;
  uint32_t length;
};

struct InetOutcome {
  InetStep failed = InetStep::kNone;
  int error = 0;              // the platform's number of the failure
  bool channelError = false;  // the TLS handshake failed (WinINet's 12157)
  int32_t status = 0;         // the response's status, 0 when none arrived
};

// Runs one exchange, filling `reply` with the response body. The platform body traces the
// request (TraceInetRequest) once it is ready to send and the status once it has it.
using InetExchangeFn = InetOutcome (*)(const InetExchange& exchange, ReplyBuffer& reply);

// --- The platform's part -----------------------------------------------------------------------

// Binds the platform's HTTP library; TInetRequest calls it once per process.
void LoadInetLibraryOnce();

// Whether options 0 mean TLS: Windows from 6.1 on, as the version recorded at start says; every
// POSIX system.
bool InetTlsByDefault();

// The platform's exchange: WinINet or libcurl.
InetOutcome RunInetExchange(const InetExchange& exchange, ReplyBuffer& reply);

namespace testing {
// A PEM file of the certificates a TLS server must chain to, in place of the system's trust store
// (null: the store again). POSIX only; WinINet keeps the system's store. Test programs only: the
// program never calls it.
void SetInetTrustFile(const char* pemFile);
}  // namespace testing

// --- The shared rules --------------------------------------------------------------------------

// Options 0 become TINET_HTTPS when `tlsByDefault`, else stay 0; others are kept.
uint32_t ResolveInetOptions(uint32_t options, bool tlsByDefault);

// True for Windows 6.1 and later (major above 6, or 6 with minor 1 or more).
bool OsAllowsTlsByDefault(uint32_t major, uint32_t minor);

// HTTP/2 is asked for on TLS requests from Windows 10 on.
bool OsAllowsHttp2(uint32_t major);

// 443 with TINET_HTTPS, else 80.
int32_t InetDefaultPort(uint32_t options);

// The request flags above for these options.
uint32_t InetRequestFlags(uint32_t options);

// "Content-Type: application/x-www-form-urlencoded" with TINET_FORM, else the JSON one.
const char* InetContentType(uint32_t options);

// True when a failed exchange earns the single retry over plain HTTP: its TLS handshake failed on
// a TLS request that is not itself the retry.
bool InetRetryDue(const InetOutcome& outcome, uint32_t options);

// The error text format of a failed step ("HttpSendRequest err %d\n"); null for kNone.
const char* InetErrorFormat(InetStep step);

// Traces "host=%s path=%s data_len=%d data=%.*s\n" with at most kTracedBodyBytes of the body.
void TraceInetRequest(const InetExchange& exchange);

// TInetRequest with the exchange given: tests pass a fake one.
int32_t TInetRequestWith(InetExchangeFn run, const char* host, const char* path, const void* body,
                         uint32_t length, DynBuf& reply, OwnedStr& error, uint32_t options);

}  // namespace qvex::crash
