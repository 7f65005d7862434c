// Linux body of file.h: O_DIRECT unless the cache is wanted, and the size from fstat.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "qvex/file.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/sys_error.h"

namespace qvex {

namespace {

int OpenNoHang(int dir, const char* path, int flags) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer. It is taken off again for
  // everything else: io_uring would answer EAGAIN instead of waiting for uncached data.
  const int fd =
      RetryOnEintr([&] { return openat(dir, path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return fd;
  struct stat st;
  if (fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

FileHandle OpenForRead(const FileRef& file, bool useCache) {
  const int dir = file.dir != kInvalidFile ? file.dir : AT_FDCWD;
  const char* path = file.dir != kInvalidFile ? file.path + file.nameIndex : file.path;
  if (!useCache) {
    const int fd = OpenNoHang(dir, path, O_RDONLY | O_DIRECT);
    // Some file systems (tmpfs, some network and FUSE ones) refuse O_DIRECT with EINVAL; such a
    // file is still hashed, through the cache.
    if (fd >= 0 || errno != EINVAL) return fd;
  }
  return OpenNoHang(dir, path, O_RDONLY);
}

bool GetFileSize64(FileHandle file, uint64_t* size) {
  struct stat st;
  if (fstat(file, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  if (S_ISBLK(st.st_mode)) return ioctl(file, BLKGETSIZE64, size) == 0;
  // Pipes, sockets and character devices have no size to check the read against.
  SetLastSysError(NoSizeError());
  return false;
}

int NoSizeError() {
  return ESPIPE;
}

bool PrepareReadToEnd(FileHandle file) {
  // File systems whose files are made up when read: their sizes are 0, a page, or whatever the
  // kernel's attribute declares, not what a read delivers.
  constexpr unsigned long kConfigfsMagic = 0x62656570;
  constexpr unsigned long kFusectlMagic = 0x65735543;
  static constexpr unsigned long kNominal[] = {
      PROC_SUPER_MAGIC, SYSFS_MAGIC,          DEBUGFS_MAGIC,      TRACEFS_MAGIC,
      kConfigfsMagic,   SECURITYFS_MAGIC,     CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
      PSTOREFS_MAGIC,   BPF_FS_MAGIC,         EFIVARFS_MAGIC,     SELINUX_MAGIC,
      SMACK_MAGIC,      RDTGROUP_SUPER_MAGIC, BINFMTFS_MAGIC,     kFusectlMagic,
  };
  struct statfs fs;
  if (fstatfs(file, &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  bool nominal = false;
  for (const unsigned long magic : kNominal) nominal = nominal || type == magic;
  if (!nominal) return false;
  // These file systems refuse O_DIRECT at open already; clearing it keeps the promise anyway.
  const int flags = fcntl(file, F_GETFL);
  if (flags >= 0) fcntl(file, F_SETFL, (flags | O_NONBLOCK) & ~O_DIRECT);
  return true;
}

void CloseFile(FileHandle file) {
  if (file >= 0) close(file);
}

}  // namespace qvex
