// POSIX body of dir_enum.h: readdir of the pattern's directory, filtered by its last component.
//
// Every directory below an operand's is opened relative to its parent's descriptor, and files are
// opened relative to the directory they are listed in, so only the walk's path buffer bounds the
// depth, never PATH_MAX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "qvex/dir_enum.h"
#include "qvex/dir_path_posix.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/sys_error.h"
#include "qvex/wildcard.h"

namespace qvex {

namespace {

// The levels of a walk that keep their directory open: an operand's and this many of the deepest.
// A level above them gives its descriptor back when the walk goes deeper and opens its directory
// again when the walk comes back to it, so no depth runs out of descriptors.
constexpr uint32_t kHeldLevels = 32;

}  // namespace

struct FindState {
  FindState* parent = nullptr;  // the listing this directory was found in; null for an operand's
  int32_t nameIndex = 0;        // where the names of this directory's entries start in the path
  int fd = -1;                  // the directory when there is no listing; -1 while given back
  DIR* dir = nullptr;           // the listing, until it ends
  bool literal = false;         // the pattern named one entry, which literalName holds
  bool idKnown = false;
  DirIdentity id;         // checked when a given-back directory is opened again
  std::string component;  // the pattern's last component
  std::string literalName;
};

namespace {

int Descriptor(const FindState* f) {
  return f->dir ? dirfd(f->dir) : f->fd;
}

bool Identity(FindState* f, DirIdentity* id) {
  if (!f->idKnown) {
    struct stat st;
    if (fstat(Descriptor(f), &st) != 0) return false;
    f->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    f->idKnown = true;
  }
  *id = f->id;
  return true;
}

void SetKind(mode_t mode, FindEntry* entry) {
  entry->isDirectory = S_ISDIR(mode);
  entry->isSpecial = !S_ISDIR(mode) && !S_ISREG(mode);
  entry->isRegular = S_ISREG(mode);
}

void Classify(int dir, const dirent* e, FindEntry* entry) {
  entry->isDirectory = e->d_type == DT_DIR;
  entry->isSpecial =
      e->d_type == DT_FIFO || e->d_type == DT_SOCK || e->d_type == DT_CHR || e->d_type == DT_BLK;
  entry->isRegular = e->d_type == DT_REG;
  entry->isLink = false;
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return;
  // Links are followed, so a link to a directory is walked like one; the listing cannot tell,
  // and neither can file systems that leave d_type unknown. A dangling link counts as a file.
  struct stat st;
  if (e->d_type == DT_UNKNOWN) {
    if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISLNK(st.st_mode)) return SetKind(st.st_mode, entry);
  }
  entry->isLink = true;
  if (fstatat(dir, e->d_name, &st, 0) == 0) SetKind(st.st_mode, entry);
}

// Reads on to the next entry whose name matches; false at the end.
bool NextMatch(FindState* f, FindEntry* entry) {
  while (const dirent* e = readdir(f->dir)) {
    if (!MatchWildcard(f->component.c_str(), e->d_name)) continue;
    entry->name = e->d_name;
    Classify(dirfd(f->dir), e, entry);
    return true;
  }
  return false;
}

// Starts the listing of the directory open as `fd` (taken over) and reads its first match.
FindHandle StartListing(std::unique_ptr<FindState> f, int fd, FindEntry* first) {
  f->dir = fdopendir(fd);
  if (!f->dir) {
    const int err = errno;
    close(fd);
    SetLastSysError(err);
    return nullptr;
  }
  if (!NextMatch(f.get(), first)) {
    FindClose(f.release());
    SetLastSysError(ENOENT);
    return nullptr;
  }
  return f.release();
}

// Gives back the descriptor of the level kHeldLevels above `f`, unless it is an operand's.
void GiveBackAbove(FindState* f) {
  for (uint32_t i = 0; i < kHeldLevels && f; ++i) f = f->parent;
  if (!f || !f->parent || f->dir || f->fd < 0) return;
  DirIdentity id;
  if (!Identity(f, &id)) return;  // kept: it could not be told from another one later
  close(f->fd);
  f->fd = -1;
}

// The descriptor of `f`'s directory, opened again from the nearest level that kept its own when
// it was given back. `path` begins with `f`'s path. -1 with the error set when the directory is
// gone or another one stands in its place.
int HeldDescriptor(FindState* f, const char* path) {
  if (Descriptor(f) >= 0) return Descriptor(f);
  const FindState* from = f->parent;
  while (Descriptor(from) < 0) from = from->parent;  // an operand's level is never given back
  const size_t length = static_cast<size_t>(f->nameIndex - 1 - from->nameIndex);
  const int fd = OpenDirAt(Descriptor(from), path + from->nameIndex, length, kDirLookup);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != f->id.volume || st.st_ino != f->id.index) {
    close(fd);
    SetLastSysError(ENOENT);
    return -1;
  }
  f->fd = fd;
  return fd;
}

}  // namespace

FindHandle OpenFind(const char* pattern, FindEntry* first) {
  const char* slash = std::strrchr(pattern, '/');
  auto f = std::make_unique<FindState>();
  f->component = slash ? slash + 1 : pattern;
  f->nameIndex = slash ? static_cast<int32_t>(slash - pattern + 1) : 0;
  if (f->component.empty()) {
    SetLastSysError(ENOENT);
    return nullptr;
  }
  // "*" alone always means every entry: it is how a directory is walked, and an entry named "*"
  // must not hide its siblings.
  const bool wildcards = HasWildcards(f->component.c_str());
  const bool listAll = f->component == "*";
  // The directory part: opened for reading when it is to be listed, else for lookups only.
  const char* dirPart = slash == nullptr ? "." : pattern;
  const size_t dirLength = slash == nullptr ? 1 : slash == pattern ? 1 : slash - pattern;
  const int fd = OpenDirAt(AT_FDCWD, dirPart, dirLength, listAll ? O_RDONLY : kDirLookup);
  if (fd < 0) return nullptr;
  if (listAll) return StartListing(std::move(f), fd, first);

  // A last component that names an existing entry is that entry, wildcards or not, and a name
  // without wildcards is looked up so, without reading its whole directory.
  const char* name = f->component.c_str();
  struct stat self;
  if (fstatat(fd, name, &self, AT_SYMLINK_NOFOLLOW) == 0) {
    struct stat st = self;
    first->isLink = S_ISLNK(self.st_mode);
    if (first->isLink && fstatat(fd, name, &st, 0) != 0) st = self;  // a dangling link: a file
    first->isDirectory = S_ISDIR(st.st_mode);
    first->isSpecial = false;  // named on purpose: opened like a file
    first->isRegular = S_ISREG(st.st_mode);
    f->literal = true;
    f->literalName = f->component;
    first->name = f->literalName.c_str();
    f->fd = fd;
    return f.release();
  }
  if (!wildcards) {
    const int err = errno;
    close(fd);
    SetLastSysError(err);
    return nullptr;
  }
  const int listed = OpenDirAt(fd, ".", 1, O_RDONLY);
  const int err = errno;
  close(fd);
  if (listed < 0) {
    SetLastSysError(err);
    return nullptr;
  }
  return StartListing(std::move(f), listed, first);
}

FindHandle OpenSubdirFind(FindHandle parent, const char* pattern, FindEntry* first) {
  const char* slash = std::strrchr(pattern, '/');
  const int base = HeldDescriptor(parent, pattern);
  if (base < 0) return nullptr;
  auto f = std::make_unique<FindState>();
  f->parent = parent;
  f->nameIndex = static_cast<int32_t>(slash - pattern + 1);
  f->component = slash + 1;
  const int fd = OpenDirAt(base, pattern + parent->nameIndex,
                           static_cast<size_t>(slash - pattern - parent->nameIndex), O_RDONLY);
  if (fd < 0) return nullptr;
  GiveBackAbove(f.get());
  return StartListing(std::move(f), fd, first);
}

bool FindNext(FindHandle find, FindEntry* entry) {
  return find->dir && NextMatch(find, entry);
}

void FindEnd(FindHandle find) {
  if (!find->dir) return;
  // The directory stays open for the subdirectories, without the listing's buffer; where no
  // descriptor is left for a copy, the listing stays open instead.
  find->fd = fcntl(dirfd(find->dir), F_DUPFD_CLOEXEC, 0);
  if (find->fd < 0) return;
  closedir(find->dir);
  find->dir = nullptr;
}

FileHandle FindDirHandle(FindHandle find) {
  return Descriptor(find);
}

bool FindDirIdentity(FindHandle find, DirIdentity* id) {
  return !find->literal && Descriptor(find) >= 0 && Identity(find, id);
}

bool IsLinkToAncestor(FindHandle parent, const char* linkPath) {
  const int dir = HeldDescriptor(parent, linkPath);
  if (dir < 0) return false;
  struct stat target;
  if (fstatat(dir, linkPath + parent->nameIndex, &target, 0) != 0 || !S_ISDIR(target.st_mode)) {
    return false;
  }
  // The directory that holds the link, then its parents up to the root as the file system
  // resolves them: ".." of a directory reached through a link is its real parent, whatever the
  // path says.
  struct stat st;
  if (fstat(dir, &st) != 0) return false;
  int at = -1;  // the parent being compared
  for (;;) {
    if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      if (at >= 0) close(at);
      return true;
    }
    const int up = RetryOnEintr(
        [&] { return openat(at >= 0 ? at : dir, "..", kDirLookup | O_DIRECTORY | O_CLOEXEC); });
    if (at >= 0) close(at);
    if (up < 0) return false;
    struct stat above;
    // The root is its own parent.
    if (fstat(up, &above) != 0 || (above.st_dev == st.st_dev && above.st_ino == st.st_ino)) {
      close(up);
      return false;
    }
    at = up;
    st = above;
  }
}

void FindClose(FindHandle find) {
  if (!find) return;
  if (find->dir) closedir(find->dir);
  if (find->fd >= 0) close(find->fd);
  delete find;
}

}  // namespace qvex
