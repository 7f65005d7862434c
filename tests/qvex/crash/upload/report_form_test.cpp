// The report form: fields in order, the log's tail and the dump as base64url zlib streams, and
// the body's capacity.
#include "qvex/crash/upload/report_form.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

namespace qvex::crash {
namespace {

std::string FromBase64Url(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const size_t v = kAlphabet.find(c);
    EXPECT_NE(v, std::string::npos) << c;
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

std::string Inflate(const std::string& stream, size_t expected) {
  std::string out(expected + 1, '\0');
  uLongf length = static_cast<uLongf>(out.size());
  EXPECT_EQ(
      uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                 reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size())),
      Z_OK);
  out.resize(length);
  return out;
}

struct Form {
  std::vector<std::string> names;
  std::map<std::string, std::string> values;
};

Form Parse(const DynBuf& body, uint32_t length) {
  Form form;
  const std::string text(reinterpret_cast<const char*>(body.data), length);
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(at, end - at);
    const size_t eq = pair.find('=');
    form.names.push_back(pair.substr(0, eq));
    form.values[pair.substr(0, eq)] = pair.substr(eq + 1);
    at = end + 1;
  }
  return form;
}

std::string Text(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    s[i] = "0123456789 crash log line\r\n"[(seed >> 16) % 27];
  }
  return s;
}

ByteRange Range(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(ReportFormTest, FieldsInOrderWithTheLogTailAndTheDump) {
  // A dump as it lies on disk: a zlib stream, sent as it is.
  const std::string dump = "x\x9c" + Text(5000, 7);
  const std::string shortLog = Text(1000, 1);
  const std::string longLog = Text(2'000'000, 2);
  const struct {
    const char* name;
    ByteRange log;
    uint32_t code;
    const char* codeText;
    const std::string* logText;  // null: no log field
  } rows[] = {
      {"no log", {}, 0xC0000005, "c0000005", nullptr},
      {"empty log", {reinterpret_cast<const uint8_t*>(""), 0}, 0xC0000005, "c0000005", nullptr},
      {"short log", Range(shortLog), 0x80000003, "80000003", &shortLog},
      {"long log", Range(longLog), 0x80000003, "80000003", &longLog},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ReportFields fields;
    fields.fname = "sumrix_exception.dmp";
    fields.ver = "1.2.3";
    fields.code = row.code;
    fields.osver = "0a/00/4aa5/00/00/100";
    DynBuf body;
    const uint32_t length = BuildReportForm(fields, row.log, Range(dump), body);
    ASSERT_GT(length, 0u);
    EXPECT_LE(length, body.size);
    const std::string text(reinterpret_cast<const char*>(body.data), length);
    const std::string head = std::string("fname=sumrix_exception.dmp&ver=1.2.3&code=") +
                             row.codeText + "&osver=0a/00/4aa5/00/00/100";
    ASSERT_EQ(text.substr(0, head.size()), head);

    const Form form = Parse(body, length);
    if (row.logText == nullptr) {
      // Straight from the OS text to the dump.
      EXPECT_EQ(text.substr(head.size(), 6), "&data=");
      EXPECT_EQ(form.names, (std::vector<std::string>{"fname", "ver", "code", "osver", "data"}));
    } else {
      EXPECT_EQ(form.names,
                (std::vector<std::string>{"fname", "ver", "code", "osver", "log", "data"}));
      const std::string& log = *row.logText;
      const size_t tail = log.size() < kReportLogTailBytes ? log.size() : kReportLogTailBytes;
      EXPECT_EQ(Inflate(FromBase64Url(form.values.at("log")), kReportLogTailBytes),
                log.substr(log.size() - tail));
    }
    EXPECT_EQ(FromBase64Url(form.values.at("data")), dump);
  }
}

TEST(ReportFormTest, NoDumpNoBody) {
  ReportFields fields;
  const std::string log = Text(100, 3);
  DynBuf body;
  EXPECT_EQ(BuildReportForm(fields, Range(log), {}, body), 0u);
  EXPECT_EQ(body.data, nullptr);
}

TEST(ReportFormTest, CapacityIsWorkedOutWithoutOverflow) {
  uint32_t capacity = 0;
  ASSERT_TRUE(ReportBodyCapacity(300, 3000, 6, 20, &capacity));
  EXPECT_EQ(capacity, 4 * 3300 / 3 + 6 + 20 + 100u);
  // Three quarters of 4 GiB encode to just under 4 GiB; a byte more in the dump does not fit.
  ASSERT_TRUE(ReportBodyCapacity(0, 3'221'225'000, 0, 0, &capacity));
  EXPECT_EQ(capacity, 4'294'966'766u);
  EXPECT_FALSE(ReportBodyCapacity(0, 3'221'225'400, 0, 0, &capacity));
  EXPECT_EQ(capacity, 0u);
  // Sums that would wrap in 32 bits are caught, not wrapped.
  EXPECT_FALSE(ReportBodyCapacity(UINT32_MAX, UINT32_MAX, 6, 20, &capacity));
  EXPECT_FALSE(ReportBodyCapacity(0, uint64_t{1} << 40, 0, 0, &capacity));
}

}  // namespace
}  // namespace qvex::crash
