// The crash log's OS text: six numbers of the system's version in lower-case hexadecimal of at
// least two digits, joined by '/', such as "0a/00/4aa5/00/00/100" for Windows 10 build 19045.
// Built at installation; the functions are crash-safe all the same.
#pragma once

#include <cstdint>

namespace qvex::crash {

// The version numbers in the order the OS text shows them. Windows fills them from
// OSVERSIONINFOEX; Linux from the kernel release, leaving the last three 0.
struct OsVersionNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t servicePackMajor = 0;
  uint32_t servicePackMinor = 0;
  uint32_t suiteMask = 0;
};

// Formats the OS text into `buf` of `size` bytes (cut and terminated); returns its length.
int32_t FormatOsText(char* buf, int32_t size, const OsVersionNumbers& v);

}  // namespace qvex::crash
