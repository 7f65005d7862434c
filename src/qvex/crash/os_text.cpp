// The OS text of the crash log.
#include "qvex/crash/os_text.h"

#include "qvex/crash/safe_format.h"

namespace qvex::crash {

int32_t FormatOsText(char* buf, int32_t size, const OsVersionNumbers& v) {
  return SafeFormat(buf, size, "%02x/%02x/%02x/%02x/%02x/%02x", v.major, v.minor, v.build,
                    v.servicePackMajor, v.servicePackMinor, v.suiteMask);
}

}  // namespace qvex::crash
