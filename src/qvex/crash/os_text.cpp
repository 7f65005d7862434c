// The OS text of the crash log.
#include "qvex/crash/os_text.h"

#include "qvex/crash/safe_format.h"

namespace qvex::crash {
namespace {

// Reads decimal digits at `p` (at least one) into `value`, saturating; moves `p` past them.
bool ReadNumber(const char*& p, uint32_t* value) {
  if (*p < '0' || *p > '9') return false;
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (n <= UINT32_MAX) n = n * 10 + static_cast<uint32_t>(*p - '0');
  }
  *value = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
  return true;
}

}  // namespace

int32_t FormatOsText(char* buf, int32_t size, const OsVersionNumbers& v) {
  return SafeFormat(buf, size, "%02x/%02x/%02x/%02x/%02x/%02x", v.major, v.minor, v.build,
                    v.servicePackMajor, v.servicePackMinor, v.suiteMask);
}

bool ParseKernelRelease(const char* release, OsVersionNumbers* v) {
  v->major = v->minor = v->build = 0;
  const char* p = release;
  uint32_t major = 0, minor = 0, patch = 0;
  if (p == nullptr || !ReadNumber(p, &major) || *p++ != '.' || !ReadNumber(p, &minor)) {
    return false;
  }
  if (*p == '.') {
    ++p;
    ReadNumber(p, &patch);
  }
  v->major = major;
  v->minor = minor;
  v->build = patch;
  return true;
}

}  // namespace qvex::crash
