// Linux body of file.h: non-blocking opens, O_DIRECT unless the cache is wanted, and the size
// from fstat.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "qvex/file.h"
#include "qvex/file_linux.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/sys_error.h"

namespace qvex {

namespace {

int OpenAt(int dir, const char* path, bool useCache) {
  return RetryOnEintr([&] { return openat(dir, path, OpenFlagsForRead(useCache)); });
}

// True when files of the file system of type `type` are made up as they are read: their sizes
// are 0, a page, or whatever the kernel's attribute declares, not what a read delivers.
bool SizesAreNominal(unsigned long type) {
  constexpr unsigned long kConfigfsMagic = 0x62656570;
  constexpr unsigned long kFusectlMagic = 0x65735543;
  static constexpr unsigned long kNominal[] = {
      PROC_SUPER_MAGIC, SYSFS_MAGIC,          DEBUGFS_MAGIC,      TRACEFS_MAGIC,
      kConfigfsMagic,   SECURITYFS_MAGIC,     CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
      PSTOREFS_MAGIC,   BPF_FS_MAGIC,         EFIVARFS_MAGIC,     SELINUX_MAGIC,
      SMACK_MAGIC,      RDTGROUP_SUPER_MAGIC, BINFMTFS_MAGIC,     kFusectlMagic,
  };
  for (const unsigned long magic : kNominal) {
    if (type == magic) return true;
  }
  return false;
}

// SizesAreNominal for the file system of `file`, whose device is `device`. A device number
// stands for one mounted file system, so the answer is kept for the device last asked about:
// a walk asks the system once per file system it enters rather than once per file.
bool OnNominalFileSystem(int file, dev_t device) {
  static dev_t lastDevice = 0;
  static bool lastAnswer = false;
  static bool known = false;
  if (known && device == lastDevice) return lastAnswer;
  struct statfs fs;
  if (fstatfs(file, &fs) != 0) return false;
  lastDevice = device;
  lastAnswer = SizesAreNominal(static_cast<unsigned long>(fs.f_type));
  known = true;
  return lastAnswer;
}

}  // namespace

int OpenFlagsForRead(bool useCache) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY a terminal from
  // becoming the process's own, whatever the name stands for by the time it is opened: in the
  // same call, with no round trip to find out first. Regular files read as they would without
  // it (io_uring retries them where the file system can, MakeReadsWait serves the others).
  return O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (useCache ? 0 : O_DIRECT);
}

FileHandle OpenForRead(const FileRef& file, bool useCache, bool* cached) {
  const int dir = file.dir != kInvalidFile ? file.dir : AT_FDCWD;
  const char* path = file.dir != kInvalidFile ? file.path + file.nameIndex : file.path;
  if (!useCache) {
    const int fd = OpenAt(dir, path, false);
    // Some file systems (tmpfs, some network and FUSE ones) refuse O_DIRECT with EINVAL; such a
    // file is still hashed, through the cache.
    if (fd >= 0 || errno != EINVAL) {
      *cached = false;
      return fd;
    }
  }
  *cached = true;
  return OpenAt(dir, path, true);
}

bool GetFileSize64(FileHandle file, bool regularOnly, uint64_t* size, bool* toEnd) {
  struct stat st;
  if (fstat(file, &st) != 0) return false;
  *toEnd = false;
  if (S_ISREG(st.st_mode)) {
    *size = static_cast<uint64_t>(st.st_size);
    if (!OnNominalFileSystem(file, st.st_dev)) return true;
    // These file systems refuse O_DIRECT at open already; clearing it keeps the promise anyway.
    // The reads stay non-blocking, as the open made them.
    const int flags = fcntl(file, F_GETFL);
    if (flags >= 0 && (flags & O_DIRECT) != 0) fcntl(file, F_SETFL, flags & ~O_DIRECT);
    *toEnd = true;
    return true;
  }
  // Named on purpose, a block device is hashed; found as a regular file, it was swapped in.
  if (S_ISBLK(st.st_mode) && !regularOnly) return ioctl(file, BLKGETSIZE64, size) == 0;
  // Pipes, sockets and character devices have no size to check the read against.
  SetLastSysError(NoSizeError());
  return false;
}

int NoSizeError() {
  return ESPIPE;
}

bool MakeReadsWait(FileHandle file) {
  const int flags = fcntl(file, F_GETFL);
  return flags >= 0 && fcntl(file, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool IsWouldBlockError(int err) {
  return err == EAGAIN || err == EWOULDBLOCK;
}

void CloseFile(FileHandle file) {
  if (file >= 0) close(file);
}

}  // namespace qvex
