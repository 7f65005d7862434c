// POSIX body of processors.h: the calling thread's affinity mask, else the processors online.
#include <sched.h>
#include <unistd.h>

#include <cerrno>

#include "qvex/processors.h"

namespace qvex {

uint32_t ProcessorCount() {
  // The kernel refuses a mask smaller than its own (EINVAL): a machine of more than 1024
  // processors is asked again with larger ones.
  for (size_t bits = 1024; bits <= (size_t{1} << 16); bits *= 2) {
    cpu_set_t* set = CPU_ALLOC(bits);
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(bits);
    const bool known = sched_getaffinity(0, size, set) == 0;
    const int error = errno;
    const int count = known ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (known) return count > 0 ? static_cast<uint32_t>(count) : 1;
    if (error != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}

}  // namespace qvex
