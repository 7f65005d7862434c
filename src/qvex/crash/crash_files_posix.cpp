// POSIX body of crash_files_posix.h.
#include "qvex/crash/crash_files_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "qvex/retry_eintr_posix.h"
#include "qvex/unique_fd_posix.h"

// The crash path opens these files: a descriptor that fails a check is closed by its UniqueFd,
// which allocates nothing and calls only the async-signal-safe close.
namespace qvex::crash {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr uint32_t kLockPollMs = 10;

bool IsOwnSingleFile(const struct stat& st, uint32_t uid) {
  return S_ISREG(st.st_mode) && st.st_uid == uid && st.st_nlink == 1;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file `name` when it is still the regular file `seen` of the user's own; -1 otherwise.
int OpenSeenFile(int dir, const char* name, int flags, const struct stat& seen, uint32_t uid) {
  // Non-blocking, in case a FIFO took the file's place meanwhile: its open would wait for a
  // reader. The flag is taken off again at once; a regular file is never blocking anyway.
  UniqueFd fd(RetryOnEintr([&] { return openat(dir, name, flags | O_NONBLOCK); }));
  if (!fd.valid()) return -1;
  struct stat now {};
  if (fstat(fd.get(), &now) != 0 || !IsOwnSingleFile(now, uid) || !SameFile(now, seen) ||
      fcntl(fd.get(), F_SETFL, flags & O_APPEND) != 0) {
    return -1;
  }
  return fd.release();
}

}  // namespace

int OpenCrashFolder(const char* path, uint32_t uid) {
  if (path == nullptr || path[0] == 0) return -1;
  if (mkdir(path, kFolderMode) != 0 && errno != EEXIST) return -1;
  UniqueFd dir(
      RetryOnEintr([&] { return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
  if (!dir.valid()) return -1;
  // A folder of the user's own that others may write into (a lax umask, a chmod) is made private
  // again: its owner may. Anyone else's folder is never used.
  struct stat st {};
  if (fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      ((st.st_mode & 07777) != kFolderMode && fchmod(dir.get(), kFolderMode) != 0)) {
    return -1;
  }
  return dir.release();
}

int OpenCrashFile(int dir, const char* name, CrashFileUse use, uint32_t uid) {
  if (dir < 0) return -1;
  const int flags =
      O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (use == CrashFileUse::kAppend ? O_APPEND : 0);
  UniqueFd fd;
  // A second round only when another crash of the user's made the file between this one's look
  // and its exclusive create: that file is then found and used.
  for (int round = 0; !fd.valid() && round < 2; ++round) {
    struct stat st {};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (IsOwnSingleFile(st, uid)) fd.reset(OpenSeenFile(dir, name, flags, st, uid));
      // Anything else there (someone else's file, a link, a second name of another file, a
      // FIFO) is taken away; what cannot be leaves the file unwritten.
      if (!fd.valid() && unlinkat(dir, name, 0) != 0 && errno != ENOENT) return -1;
    } else if (errno != ENOENT) {
      return -1;
    }
    if (fd.valid()) break;
    // Exclusive: whatever took the name meanwhile is never written through.
    fd.reset(RetryOnEintr([&] { return openat(dir, name, flags | O_CREAT | O_EXCL, kFileMode); }));
    if (!fd.valid() && errno != EEXIST) return -1;
  }
  if (!fd.valid()) return -1;
  struct stat st {};
  // The umask may have cut the mode, or an older file of the user's may be readable by others.
  if (fstat(fd.get(), &st) != 0 ||
      ((st.st_mode & 07777) != kFileMode && fchmod(fd.get(), kFileMode) != 0) ||
      (use == CrashFileUse::kRecreate && ftruncate(fd.get(), 0) != 0)) {
    return -1;
  }
  return fd.release();
}

bool LockCrashLog(int fd, uint32_t waitMs) {
  for (uint32_t waited = 0;; waited += kLockPollMs) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return true;  // no locks on this file system: nothing to wait for
    if (waited >= waitMs) return false;
    const timespec pause{0, static_cast<long>(kLockPollMs) * 1000000};
    nanosleep(&pause, nullptr);
  }
}

void UnlockCrashLog(int fd) {
  flock(fd, LOCK_UN);
}

}  // namespace qvex::crash
