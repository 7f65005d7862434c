// The report form: compress the log's tail, size the body once, then write the fields in order.
#include "qvex/crash/upload/report_form.h"

#include <cstring>

#include "qvex/crash/deflate.h"
#include "qvex/crash/upload/base64url.h"
#include "qvex/text/format.h"
#include "qvex/vbuf.h"

namespace qvex::crash {
namespace {

// Appends `prefix` and the base64url of `data` at body.data + *at, when the room is there.
bool AppendField(DynBuf& body, uint32_t* at, const char* prefix, const uint8_t* data,
                 uint32_t length) {
  const uint64_t prefixLength = std::strlen(prefix);
  if (*at + prefixLength + Base64UrlRoom(length) > body.size) return false;
  std::memcpy(body.data + *at, prefix, prefixLength);
  *at += static_cast<uint32_t>(prefixLength);
  const uint32_t written = TBase64UrlEnc(data, length, reinterpret_cast<char*>(body.data + *at));
  // An encoder that fails writes nothing; the field then goes out empty, as its value was.
  *at += written;
  return true;
}

}  // namespace

bool ReportBodyCapacity(uint64_t logStream, uint64_t dump, uint64_t verLength, uint64_t fnameLength,
                        uint32_t* capacity) {
  *capacity = 0;
  // Inputs beyond 32 bits each cannot be counted by the 32-bit sizes that follow anyway; below
  // that, every sum here stays far inside 64 bits.
  if (logStream > UINT32_MAX || dump > UINT32_MAX || verLength > UINT32_MAX ||
      fnameLength > UINT32_MAX) {
    return false;
  }
  const uint64_t total = 4 * (logStream + dump) / 3 + verLength + fnameLength + kReportSpareBytes;
  if (total > UINT32_MAX) return false;
  *capacity = static_cast<uint32_t>(total);
  return true;
}

uint32_t BuildReportForm(const ReportFields& fields, ByteRange log, ByteRange dump, DynBuf& body) {
  body.Free();
  if (dump.data == nullptr || dump.size > UINT32_MAX) return 0;

  // The log's tail, compressed into room of its own size and 4,096 bytes. An empty log has no
  // mapping on either platform, so it counts as missing here too.
  VBuf logStream;
  if (log.data != nullptr && log.size != 0) {
    const uint64_t skip = log.size > kReportLogTailBytes ? log.size - kReportLogTailBytes : 0;
    const auto taken = static_cast<uint32_t>(log.size - skip);
    if (!logStream.Reserve(taken + 4096, taken + 4096) ||
        !DeflateToBuffer(log.data + skip, taken, logStream)) {
      logStream.used = 0;
    }
  }

  uint32_t capacity = 0;
  if (!ReportBodyCapacity(logStream.used, dump.size, std::strlen(fields.ver),
                          std::strlen(fields.fname), &capacity) ||
      !body.Alloc(capacity)) {
    return 0;
  }

  char* text = reinterpret_cast<char*>(body.data);
  const int32_t head = FormatBounded(nullptr, 0, "fname=%s&ver=%s&code=%x&osver=%s", fields.fname,
                                     fields.ver, fields.code, fields.osver);
  // The head always fits the spare bytes unless the OS text is far longer than any system's.
  bool fits = head > 0 && static_cast<uint64_t>(head) < capacity;
  uint32_t at = 0;
  if (fits) {
    at = static_cast<uint32_t>(FormatBounded(text, static_cast<int32_t>(head + 1),
                                             "fname=%s&ver=%s&code=%x&osver=%s", fields.fname,
                                             fields.ver, fields.code, fields.osver));
  }
  if (fits && logStream.used != 0) {
    fits = AppendField(body, &at, "&log=", logStream.base, logStream.used);
  }
  if (fits) {
    fits = AppendField(body, &at, "&data=", dump.data, static_cast<uint32_t>(dump.size));
  }
  if (!fits) {
    body.Free();
    return 0;
  }
  body.used = at;
  return at;
}

}  // namespace qvex::crash
