// TInetRequest's rules with a fake exchange: the target, the retry over plain HTTP, the error
// texts and the reply; and the reply buffer's 20 MiB limit.
#include "qvex/crash/upload/inet_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvex/crash/upload/inet_exchange.h"

namespace qvex::crash {
namespace {

// One exchange as the code under test asked for it. The texts are copies that outlast the call,
// but body is only the pointer, good for checking that the caller's own bytes were passed on.
struct Call {
  std::string host, path;
  int32_t port;
  uint32_t options;
  std::string contentType;
  const void* body;
  uint32_t length;
};

// What the fake exchange saw, and what it answers in turn.
std::vector<Call> calls;
// Used up in order, one per call. at() throws when there are more calls than answers, so an
// unexpected further attempt ends the test instead of reading past the end.
std::vector<InetOutcome> answers;
std::string replyBody;

InetOutcome FakeExchange(const InetExchange& x, ReplyBuffer& reply) {
  calls.push_back({x.host, x.path, x.port, x.options, x.contentType, x.body, x.length});
  const InetOutcome outcome = answers.at(calls.size() - 1);
  // A status means that a response had begun, so the body is delivered even if the outcome then
  // reports a failure. This gives the tests of failed reads a partial reply that must be
  // discarded.
  if (outcome.status != 0) reply.Append(replyBody.data(), static_cast<uint32_t>(replyBody.size()));
  return outcome;
}

InetOutcome Answer(int32_t status) {
  InetOutcome o;
  o.status = status;
  return o;
}

// channelError marks a failed handshake, the one kind of failure that leads to a retry. A non-zero
// status stands for a step that failed after the response had arrived.
InetOutcome Failure(InetStep step, int error, bool channel = false, int32_t status = 0) {
  InetOutcome o;
  o.failed = step;
  o.error = error;
  o.channelError = channel;
  o.status = status;
  return o;
}

// The recorded calls and prepared answers are globals and have to be cleared before each test. The
// reply and the error text are members, so each test starts with new ones, but they stay in place
// between several requests of one test.
class InetRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    answers.clear();
    replyBody = "thanks";
  }
  // The array's size counts the terminator, which is not part of the body: "fname=a&ver=1" is sent
  // as 13 bytes.
  int32_t Request(const char* host, uint32_t options) {
    return TInetRequestWith(FakeExchange, host, "/exp_upd.md", kBody, sizeof kBody - 1, reply,
                            error, options);
  }
  static constexpr char kBody[] = "fname=a&ver=1";
  DynBuf reply;
  OwnedStr error;
};

TEST_F(InetRequestTest, FormOverTlsGoesToPort443AndDeliversTheReply) {
  answers = {Answer(200)};
  EXPECT_EQ(Request("reports.example.org", TINET_FORM | TINET_HTTPS), 200);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].host, "reports.example.org");
  EXPECT_EQ(calls[0].path, "/exp_upd.md");
  EXPECT_EQ(calls[0].port, 443);
  EXPECT_EQ(calls[0].options, TINET_FORM | TINET_HTTPS);
  EXPECT_EQ(calls[0].contentType, "Content-Type: application/x-www-form-urlencoded");
  // Compares addresses, not text: the body reaches the exchange without being copied.
  EXPECT_EQ(calls[0].body, kBody);
  EXPECT_EQ(calls[0].length, sizeof kBody - 1);
  ASSERT_NE(reply.data, nullptr);
  EXPECT_EQ(reply.used, 6u);
  // One more than the six bytes used: a terminator follows the reply, which the comparison as a C
  // string below relies on.
  EXPECT_EQ(reply.size, 7u);
  EXPECT_STREQ(reinterpret_cast<const char*>(reply.data), "thanks");
  EXPECT_STREQ(TextOrEmpty(error), "");
}

TEST_F(InetRequestTest, AFailedHandshakeIsRetriedOnceOverPlainHttp) {
  answers = {Failure(InetStep::kSend, 12157, true), Answer(202)};
  EXPECT_EQ(Request("reports.example.org", TINET_FORM | TINET_HTTPS), 202);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].host, "reports.example.org");
  EXPECT_EQ(calls[1].path, "/exp_upd.md");
  EXPECT_EQ(calls[1].port, 80);
  // TINET_HTTPS is gone, which moves the port to 80, and TINET_RETRIED marks the second attempt.
  EXPECT_EQ(calls[1].options, TINET_FORM | TINET_RETRIED);
  EXPECT_EQ(calls[1].body, calls[0].body);
  EXPECT_EQ(calls[1].length, calls[0].length);
  // The status is the retry's, the error text the first attempt's.
  EXPECT_STREQ(TextOrEmpty(error), "HttpSendRequest err 12157\n");
  EXPECT_EQ(reply.used, 6u);
}

TEST_F(InetRequestTest, RetryHappensOnlyForAHandshakeFailureOfAFirstTlsAttempt) {
  const struct {
    const char* name;
    uint32_t options;
    InetOutcome first;
    size_t calls;
    const char* error;
  } rows[] = {
      {"certificate refused", TINET_HTTPS, Failure(InetStep::kSend, 12045), 1,
       "HttpSendRequest err 12045\n"},
      {"plain HTTP", TINET_FORM, Failure(InetStep::kSend, 12157, true), 1,
       "HttpSendRequest err 12157\n"},
      {"connect", TINET_HTTPS, Failure(InetStep::kConnect, 12029), 1,
       "InternetConnect err 12029\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    calls.clear();
    // A second answer is ready although no retry is expected. A wrong retry would then show up as
    // status 200 and two calls in the checks below, not as an exception from the fake.
    answers = {row.first, Answer(200)};
    EXPECT_EQ(Request("h", row.options), 0);
    EXPECT_EQ(calls.size(), row.calls);
    EXPECT_STREQ(TextOrEmpty(error), row.error);
    EXPECT_EQ(reply.data, nullptr);
  }
  // The retry failing the same way is not tried again; its message replaces the first.
  calls.clear();
  answers = {Failure(InetStep::kSend, 12157, true), Failure(InetStep::kSend, 12029, false)};
  // Both attempts failed without a status, so the result is 0. Only two answers exist, so a third
  // attempt would throw in the fake.
  EXPECT_EQ(Request("h", TINET_HTTPS), 0);
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_STREQ(TextOrEmpty(error), "HttpSendRequest err 12029\n");
}

TEST_F(InetRequestTest, EveryFailedStepHasItsTextAndKeepsTheReceivedStatus) {
  const struct {
    InetOutcome outcome;
    int32_t result;
    const char* error;
  } rows[] = {
      {Failure(InetStep::kOpen, 5), 0, "InternetOpen err 5\n"},
      {Failure(InetStep::kConnect, 6), 0, "InternetConnect err 6\n"},
      {Failure(InetStep::kOpenRequest, 7), 0, "HttpOpenRequest err 7\n"},
      {Failure(InetStep::kSend, 8), 0, "HttpSendRequest err 8\n"},
      {Failure(InetStep::kGrow, 9, false, 200), 200, "vbuf grow err 9\n"},
      {Failure(InetStep::kRead, 10, false, 500), 500, "InternetReadFile err 10\n"},
  };
  for (const auto& row : rows) {
    calls.clear();
    answers = {row.outcome};
    // The first four steps fail before any response, so the result is 0. Growing the buffer and
    // reading come later, and there the received status is returned together with an error text.
    EXPECT_EQ(Request("h", TINET_FORM), row.result) << row.error;
    EXPECT_STREQ(TextOrEmpty(error), row.error);
    // The reply is left as it was passed: empty.
    EXPECT_EQ(reply.data, nullptr) << row.error;
  }
}

TEST_F(InetRequestTest, AUrlHostNamesSchemePortAndPath) {
  answers = {Answer(200), Answer(200), Answer(200)};
  EXPECT_EQ(Request("https://127.0.0.1:8443/inbox", TINET_FORM), 200);
  // The scheme in the URL wins over the option: http removes TINET_HTTPS and leads to port 80,
  // while the https URL above adds the option although the caller did not set it.
  EXPECT_EQ(Request("http://127.0.0.1/other", TINET_FORM | TINET_HTTPS | TINET_GET), 200);
  EXPECT_EQ(Request("https://reports.example.org/x", TINET_FORM), 200);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].host, "127.0.0.1");
  EXPECT_EQ(calls[0].path, "/inbox");
  EXPECT_EQ(calls[0].port, 8443);
  EXPECT_EQ(calls[0].options, TINET_FORM | TINET_HTTPS);
  EXPECT_EQ(calls[1].port, 80);
  EXPECT_EQ(calls[1].path, "/other");
  EXPECT_EQ(calls[1].options, TINET_FORM | TINET_GET);
  EXPECT_EQ(calls[2].port, 443);

  // A URL that names another scheme is refused before anything is sent.
  calls.clear();
  EXPECT_EQ(Request("ftp://127.0.0.1/x", TINET_FORM), 0);
  EXPECT_TRUE(calls.empty());
  // rfind with position 0 tests for a prefix, so the number that follows is left open.
  EXPECT_EQ(std::string(TextOrEmpty(error)).rfind("URL parse err ", 0), 0u);
}

TEST(InetRulesTest, OptionsPortsFlagsAndContentTypes) {
  // Only options of 0 get a default from the system's abilities. Options that are already set stay
  // as they are: TINET_FORM alone does not gain TLS even where TLS is allowed.
  EXPECT_EQ(ResolveInetOptions(0, true), TINET_HTTPS);
  EXPECT_EQ(ResolveInetOptions(0, false), 0u);
  EXPECT_EQ(ResolveInetOptions(TINET_FORM, true), TINET_FORM);
  // Windows Vista (6.0) speaks plain HTTP by default; 7 (6.1) and later TLS.
  EXPECT_FALSE(OsAllowsTlsByDefault(5, 1));
  EXPECT_FALSE(OsAllowsTlsByDefault(6, 0));
  EXPECT_TRUE(OsAllowsTlsByDefault(6, 1));
  EXPECT_TRUE(OsAllowsTlsByDefault(10, 0));
  EXPECT_FALSE(OsAllowsHttp2(6));
  EXPECT_TRUE(OsAllowsHttp2(10));
  EXPECT_EQ(InetDefaultPort(TINET_HTTPS), 443);
  EXPECT_EQ(InetDefaultPort(TINET_FORM), 80);
  EXPECT_EQ(InetRequestFlags(TINET_FORM), 0xA4000000u);
  // TLS adds the bit 0x00800000 to the flags and changes no other.
  EXPECT_EQ(InetRequestFlags(TINET_FORM | TINET_HTTPS), 0xA4800000u);
  EXPECT_STREQ(InetContentType(0), "Content-Type: application/json");
  // TINET_FORM alone decides the content type; adding TINET_GET makes no difference.
  EXPECT_STREQ(InetContentType(TINET_FORM | TINET_GET),
               "Content-Type: application/x-www-form-urlencoded");
}

// A reply of up to 20 MiB less one step is taken whole, whatever the pieces; one byte more is not.
TEST(ReplyBufferTest, TwentyMebibytesLessOneStepFitWhateverThePieces) {
  constexpr uint32_t kLimit = kReplyMaximum - kReplyStep;
  std::vector<uint8_t> piece(kReplyMaximum);
  for (uint32_t extra : {0u, 1u}) {
    // As WinINet reads: into the free committed space, in pieces of any size.
    ReplyBuffer read;
    ASSERT_TRUE(read.Reserve());
    uint32_t left = kLimit + extra, seed = 1;
    bool grew = true;
    while (left != 0 && (grew = read.MakeRoom())) {
      seed = seed * 1103515245 + 12345;
      // Takes between 1 byte and all the free ones. The remainder needs a non-zero divisor, so
      // this relies on MakeRoom leaving at least one free byte whenever it returns true.
      uint32_t n = 1 + (seed >> 8) % read.FreeBytes();
      if (n > left) n = left;
      read.Advance(n);
      left -= n;
    }
    // WinINet reports the end through a read that returns no bytes, and that read needs room too.
    // At exactly kLimit bytes this last step must still succeed; with one byte more, it or an
    // earlier one must fail.
    if (grew) grew = read.MakeRoom();  // before the read that finds the end
    EXPECT_EQ(grew, extra == 0);

    // As libcurl hands it over: appended.
    ReplyBuffer appended;
    ASSERT_TRUE(appended.Reserve());
    bool ok = true;
    for (uint32_t sent = 0, n = 16384; ok && sent < kLimit + extra; sent += n) {
      // Shortens the last piece so that the total is exact. The loop then adds the shortened n,
      // which ends it precisely at kLimit + extra, and a refused piece ends it earlier through ok.
      if (n > kLimit + extra - sent) n = kLimit + extra - sent;
      ok = appended.Append(piece.data(), n);
    }
    EXPECT_EQ(ok, extra == 0);
    if (ok) {
      EXPECT_EQ(appended.Used(), kLimit);
    }
  }
}

}  // namespace
}  // namespace qvex::crash
