// Linux body of own_memory_linux.h.
#include "qvex/crash/minidump/own_memory_linux.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "qvex/retry_eintr_posix.h"
#include "qvex/unique_fd_posix.h"

namespace qvex::crash {

size_t ReadOwnMemory(const MinidumpReserve& reserve, uint64_t address, void* out, size_t size) {
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  ssize_t n = syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0);
  if (n >= 0) return static_cast<size_t>(n);
  if ((errno != EPERM && errno != ENOSYS) || reserve.probePipe[0] < 0) return 0;
  // Refused, as seccomp filters do: the kernel still copies from memory into a pipe, and
  // answers EFAULT for what is unreadable. A page at a time fits the empty pipe. Raw calls
  // here: a sanitizer's wrappers would check the memory they are given.
  size_t got = 0;
  auto* dest = static_cast<char*>(out);
  while (got < size) {
    uint64_t at = address + got;
    size_t chunk = std::min<size_t>(size - got, reserve.pageSize - at % reserve.pageSize);
    ssize_t w = syscall(SYS_write, reserve.probePipe[1], at, chunk);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    size_t r = 0;
    while (r < static_cast<size_t>(w)) {
      ssize_t k = syscall(SYS_read, reserve.probePipe[0], dest + got + r, w - r);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      r += static_cast<size_t>(k);
    }
    got += r;
    if (r != static_cast<size_t>(w)) break;
  }
  return got;
}

int OpenOwnFile(const char* path, int flags) {
  return RetryOnEintr([&] { return open(path, O_RDONLY | O_CLOEXEC | flags); });
}

namespace {

size_t ReadFd(int fd, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = RetryOnEintr([&] { return read(fd, buf + got, size - got); });
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

size_t ReadOwnFile(const char* path, char* buf, size_t size) {
  // Closed by its owner, which allocates nothing; close is async-signal-safe.
  const UniqueFd fd(OpenOwnFile(path));
  if (!fd.valid()) return 0;
  return ReadFd(fd.get(), buf, size);
}

size_t ReadOwnMaps(char* buffer, size_t capacity) {
  if (capacity < 2) return 0;
  const size_t room = capacity - 1;  // the terminator
  size_t size = ReadOwnFile("/proc/self/maps", buffer, room);
  // A text that filled the buffer may end inside a line.
  if (size == room) {
    while (size > 0 && buffer[size - 1] != '\n') --size;
  }
  buffer[size] = 0;
  return size;
}

}  // namespace qvex::crash
