// Linux body of numbered_entries_linux.h: getdents64 on the directory, no C library listing
// (opendir allocates).
#include "qvex/crash/minidump/numbered_entries_linux.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "qvex/retry_eintr_posix.h"

namespace qvex::crash {

void ListNumberedEntries(int dir, void (*take)(uint64_t number, void* context), void* context) {
  alignas(8) char buf[4096];
  for (;;) {
    const long got = RetryOnEintr([&] { return syscall(SYS_getdents64, dir, buf, sizeof buf); });
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      uint16_t reclen;
      std::memcpy(&reclen, buf + at + 16, sizeof reclen);  // linux_dirent64: d_ino, d_off, d_reclen
      const char* name = buf + at + 19;
      at += reclen;
      uint64_t number = 0;
      const char* s = name;
      for (; *s >= '0' && *s <= '9'; ++s) number = number * 10 + static_cast<uint64_t>(*s - '0');
      if (s != name && *s == '\0') take(number, context);
    }
  }
}

}  // namespace qvex::crash
