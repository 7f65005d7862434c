// The crash report's form body, built from the two crash files' bytes: four identification
// fields, then the crash log's compressed tail and the compressed minidump, both in base64url.
// Normal context (it allocates); the platform's UploadCrashReport maps the files and sends the
// body.
#pragma once

#include <cstdint>

#include "qvex/crash/dyn_buf.h"

namespace qvex::crash {

// The most bytes of the crash log's end that a report carries.
inline constexpr uint32_t kReportLogTailBytes = 0x80000;

// Room for the fixed text, the exception code, the OS text and the field prefixes of the form,
// and for the few bytes by which each encoded field may pass four thirds of its input.
inline constexpr uint32_t kReportSpareBytes = 100;

struct ReportFields {
  const char* fname = "";  // the dump file's name, UTF-8
  const char* ver = "";    // the program's version
  uint32_t code = 0;       // the exception code
  const char* osver = "";  // the OS text of the crash log
};

// A range of bytes: a mapped file, or nothing (null data) when the file could not be had.
struct ByteRange {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
};

// floor(4 * (logStream + dump) / 3) + ver + fname + kReportSpareBytes, worked out in 64 bits.
// False when it does not fit in 32 bits: no such body can be built.
bool ReportBodyCapacity(uint64_t logStream, uint64_t dump, uint64_t verLength, uint64_t fnameLength,
                        uint32_t* capacity);

// Builds "fname=%s&ver=%s&code=%x&osver=%s", then "&log=" and the base64url of the zlib stream of
// the log's last kReportLogTailBytes (left out when the log is missing or empty or its
// compression fails), then "&data=" and the base64url of the dump's bytes, into `body`, one
// allocation of the capacity above. Returns the body's length (no terminator counted), or 0 with
// `body` freed when there is no dump or the body cannot be allocated.
uint32_t BuildReportForm(const ReportFields& fields, ByteRange log, ByteRange dump, DynBuf& body);

}  // namespace qvex::crash
