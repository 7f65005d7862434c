// Linux body of minidump_handles_linux.h: the handle list, one entry per open file descriptor.
// Crash context throughout (see minidump_collect_linux.cpp).
#include "qvex/crash/minidump/minidump_handles_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "qvex/crash/safe_format.h"

namespace qvex::crash {
namespace {

// Describes each open descriptor by querying the kernel about it: fstat for the type, readlink for
// the target and fcntl for the flags. CollectHandles lists the numbers first, then reserves the
// entry array, then appends each target's text behind it in the arena. A descriptor closed in the
// meantime keeps its entry, with type "Unknown", an empty name and zero flags.
const char* TypeName(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "Unknown";
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      return "File";
    case S_IFDIR:
      return "Directory";
    case S_IFIFO:
      return "Pipe";
    case S_IFSOCK:
      return "Socket";
    case S_IFCHR:
      return "CharacterDevice";
    case S_IFBLK:
      return "BlockDevice";
    default:
      return "AnonInode";  // eventfd, epoll, io_uring and their kin have no file type
  }
}

}  // namespace

bool CollectHandles(CollectState& s) {
  uint32_t count = 0;
  uint32_t* fds = ListNumbers("/proc/self/fd", s.arena, &count);
  // An unreadable directory gives an empty handle list and does not fail the dump.
  if (fds == nullptr) count = 0;
  MinidumpHandleEntry* handles = s.arena.Allocate<MinidumpHandleEntry>(count);
  if (handles == nullptr && count != 0) return false;
  for (uint32_t i = 0; i < count; ++i) {
    MinidumpHandleEntry& h = handles[i];
    int fd = static_cast<int>(fds[i]);
    h.handle = fds[i];
    char path[64];
    SafeFormat(path, sizeof path, "/proc/self/fd/%u", fds[i]);
    size_t room = 0;
    char* target = s.arena.Rest(&room);
    // readlink adds no terminator, so the length is stored beside the pointer; an error gives -1,
    // which becomes length 0.
    ssize_t len = readlink(path, target, std::min<size_t>(room, 4096));
    h.objectName = target;
    h.objectNameSize = len > 0 ? static_cast<uint32_t>(len) : 0;
    // Claims just the bytes read, so the next target cannot overwrite this one.
    s.arena.Keep(h.objectNameSize);
    h.typeName = TypeName(fd);
    h.typeNameSize = static_cast<uint32_t>(std::strlen(h.typeName));
    int flags = fcntl(fd, F_GETFL);
    int fdFlags = fcntl(fd, F_GETFD);
    // A failed query is stored as 0, because -1 cast to unsigned would set every flag bit.
    h.grantedAccess = flags < 0 ? 0 : static_cast<uint32_t>(flags);
    h.attributes = fdFlags < 0 ? 0 : static_cast<uint32_t>(fdFlags);
  }
  s.p.handles = {handles, count};
  return true;
}

}  // namespace qvex::crash
