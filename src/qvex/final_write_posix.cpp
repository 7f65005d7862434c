// POSIX body of final_write.h: raw system calls only, SIGPIPE blocked on the calling thread.
//
// A stream's open file description is shared with whoever else holds it (the shell, the other
// commands of a pipeline), so its O_NONBLOCK flag is never changed here. Each kind of stream is
// written its own way instead:
//   - a regular file or a block device takes a write at once;
//   - a pipe is opened anew through /proc, non-blocking, as a description of this write's own
//     (with no reader left that open fails, and nothing is written);
//   - a socket takes send() with MSG_DONTWAIT;
//   - anything else (a terminal, a character device), and a pipe that cannot be opened anew, is
//     written in small pieces, each after poll() has said there is room.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "qvex/final_write.h"
#include "qvex/unique_fd_posix.h"

namespace qvex {
namespace {

// A piece that a pipe (PIPE_BUF) or a terminal with room takes without waiting.
constexpr size_t kPolledPiece = 512;
// The kernel's signal set, as rt_sigprocmask takes it.
constexpr size_t kKernelSigsetBytes = sizeof(uint64_t);
constexpr uint64_t kSigpipeBit = uint64_t{1} << (SIGPIPE - 1);

enum class Way { kPlain, kNonBlocking, kSocket, kPolled };

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits up to `ms` for room in `fd`; false when there is none by then, or the wait failed.
bool WaitForRoom(int fd, int64_t ms) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    const int r = poll(&p, 1, static_cast<int>(ms));
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & POLLNVAL) == 0;
  }
}

// "/proc/self/fd/<fd>" into `path` (32 bytes), without the C library's formatting.
void FdPath(char* path, int fd) {
  static constexpr char kHead[] = "/proc/self/fd/";
  size_t n = 0;
  for (; kHead[n] != 0; ++n) path[n] = kHead[n];
  char digits[12];
  size_t d = 0;
  auto v = static_cast<unsigned>(fd);
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (d > 0) path[n++] = digits[--d];
  path[n] = 0;
}

size_t WriteBounded(int fd, Way way, const char* bytes, size_t count) {
  const int64_t start = NowMs();
  int64_t lastProgress = start;
  size_t done = 0;
  while (done < count) {
    const int64_t now = NowMs();
    const int64_t stallLeft = lastProgress + kFinalWriteStallMs - now;
    const int64_t totalLeft = start + kFinalWriteTotalMs - now;
    const int64_t waitMs = stallLeft < totalLeft ? stallLeft : totalLeft;
    if (waitMs <= 0) break;
    size_t piece = count - done;
    if (way == Way::kPolled) {
      if (!WaitForRoom(fd, waitMs)) break;
      if (piece > kPolledPiece) piece = kPolledPiece;
    }
    const ssize_t n = way == Way::kSocket
                          ? send(fd, bytes + done, piece, MSG_DONTWAIT | MSG_NOSIGNAL)
                          : write(fd, bytes + done, piece);
    if (n > 0) {
      done += static_cast<size_t>(n);
      lastProgress = NowMs();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const bool full = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (!full || way == Way::kPlain || !WaitForRoom(fd, waitMs)) break;
  }
  return done;
}

// Picks the way for `fd`; for a pipe, *own is the description opened for this write (none when
// it could not be), and false means the pipe has no reader left.
bool ChooseWay(int fd, Way* way, UniqueFd* own) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *way = Way::kPolled;
    return true;
  }
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
    *way = Way::kPlain;
  } else if (S_ISSOCK(st.st_mode)) {
    *way = Way::kSocket;
  } else if (S_ISFIFO(st.st_mode)) {
    char path[32];
    FdPath(path, fd);
    own->reset(open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!own->valid() && errno == ENXIO) return false;  // no reader: nothing can be delivered
    *way = own->valid() ? Way::kNonBlocking : Way::kPolled;
  } else {
    *way = Way::kPolled;
  }
  return true;
}

}  // namespace

size_t FinalWrite(intptr_t stream, const void* bytes, size_t count) {
  if (count == 0) return 0;
  const int savedErrno = errno;
  const int fd = static_cast<int>(stream);
  // A write into a pipe without a reader raises SIGPIPE, which would end the process before its
  // own signal does. Blocked here, and taken back off the pending set if these writes raised it.
  uint64_t block = kSigpipeBit, oldMask = 0, pendingBefore = 0;
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &block, &oldMask, kKernelSigsetBytes);
  syscall(SYS_rt_sigpending, &pendingBefore, kKernelSigsetBytes);

  size_t done = 0;
  {
    Way way;
    // Closed when the write is done; the owner allocates nothing and close is async-signal-safe.
    UniqueFd own;
    if (ChooseWay(fd, &way, &own)) {
      done =
          WriteBounded(own.valid() ? own.get() : fd, way, static_cast<const char*>(bytes), count);
    }
  }

  uint64_t pendingAfter = 0;
  syscall(SYS_rt_sigpending, &pendingAfter, kKernelSigsetBytes);
  if ((pendingAfter & ~pendingBefore & kSigpipeBit) != 0) {
    const timespec none{0, 0};
    syscall(SYS_rt_sigtimedwait, &block, nullptr, &none, kKernelSigsetBytes);
  }
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &oldMask, nullptr, kKernelSigsetBytes);
  errno = savedErrno;
  return done;
}

}  // namespace qvex
