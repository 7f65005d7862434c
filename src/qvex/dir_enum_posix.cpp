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
#include <utility>

#include "qvex/dir_enum.h"
#include "qvex/dir_path_posix.h"
#include "qvex/retry_eintr_posix.h"
#include "qvex/sys_error.h"
#include "qvex/unique_fd_posix.h"
#include "qvex/wildcard.h"

namespace qvex {

namespace {

// The levels of a walk that keep their directory open: an operand's and this many of the deepest.
// A level above them gives its descriptor back when the walk goes deeper and opens its directory
// again when the walk comes back to it, so no depth runs out of descriptors.
constexpr uint32_t kHeldLevels = 32;

struct DirCloser {
  void operator()(DIR* dir) const noexcept {
    const int saved = errno;
    closedir(dir);
    errno = saved;
  }
};

}  // namespace

struct FindState {
  FindState* parent = nullptr;  // the listing this directory was found in; null for an operand's
  int32_t nameIndex = 0;        // where the names of this directory's entries start in the path
  UniqueFd fd;                  // the directory when there is no listing; none while given back
  std::unique_ptr<DIR, DirCloser> dir;  // the listing, until it ends
  bool literal = false;                 // the pattern named one entry, which literalName holds
  bool idKnown = false;
  DirIdentity id;         // checked when a given-back directory is opened again
  std::string component;  // the pattern's last component
  std::string literalName;
};

namespace {

// Deletes an enumeration, its listing and its descriptor closing with it, and keeps errno as it
// was: an open that fails reports the error that made it fail.
struct FindDeleter {
  void operator()(FindState* f) const noexcept {
    const int saved = errno;
    delete f;
    errno = saved;
  }
};

using OwnedFind = std::unique_ptr<FindState, FindDeleter>;

int Descriptor(const FindState* f) {
  return f->dir ? dirfd(f->dir.get()) : f->fd.get();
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
  while (const dirent* e = readdir(f->dir.get())) {
    if (!MatchWildcard(f->component.c_str(), e->d_name)) continue;
    entry->name = e->d_name;
    Classify(dirfd(f->dir.get()), e, entry);
    return true;
  }
  return false;
}

// Starts the listing of the directory open as `fd` (taken over) and reads its first match.
FindHandle StartListing(OwnedFind f, UniqueFd fd, FindEntry* first) {
  f->dir.reset(fdopendir(fd.get()));
  if (!f->dir) return nullptr;
  fd.release();  // the listing owns it now
  if (!NextMatch(f.get(), first)) {
    SetLastSysError(ENOENT);
    return nullptr;
  }
  return f.release();
}

// Gives back the descriptor of the level kHeldLevels above `f`, unless it is an operand's.
void GiveBackAbove(FindState* f) {
  for (uint32_t i = 0; i < kHeldLevels && f; ++i) f = f->parent;
  if (!f || !f->parent || f->dir || !f->fd.valid()) return;
  DirIdentity id;
  if (!Identity(f, &id)) return;  // kept: it could not be told from another one later
  f->fd.reset();
}

// The descriptor of `f`'s directory, opened again from the nearest level that kept its own when
// it was given back. `path` begins with `f`'s path. -1 with the error set when the directory is
// gone or another one stands in its place.
int HeldDescriptor(FindState* f, const char* path) {
  if (Descriptor(f) >= 0) return Descriptor(f);
  const FindState* from = f->parent;
  while (Descriptor(from) < 0) from = from->parent;  // an operand's level is never given back
  const size_t length = static_cast<size_t>(f->nameIndex - 1 - from->nameIndex);
  UniqueFd fd(OpenDirAt(Descriptor(from), path + from->nameIndex, length, kDirLookup));
  if (!fd.valid()) return -1;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || st.st_dev != f->id.volume || st.st_ino != f->id.index) {
    SetLastSysError(ENOENT);
    return -1;
  }
  f->fd = std::move(fd);
  return f->fd.get();
}

}  // namespace

FindHandle OpenFind(const char* pattern, FindEntry* first) {
  const char* slash = std::strrchr(pattern, '/');
  OwnedFind f(new FindState);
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
  UniqueFd fd(OpenDirAt(AT_FDCWD, dirPart, dirLength, listAll ? O_RDONLY : kDirLookup));
  if (!fd.valid()) return nullptr;
  if (listAll) return StartListing(std::move(f), std::move(fd), first);

  // A last component that names an existing entry is that entry, wildcards or not, and a name
  // without wildcards is looked up so, without reading its whole directory.
  const char* name = f->component.c_str();
  struct stat self;
  if (fstatat(fd.get(), name, &self, AT_SYMLINK_NOFOLLOW) == 0) {
    struct stat st = self;
    first->isLink = S_ISLNK(self.st_mode);
    if (first->isLink && fstatat(fd.get(), name, &st, 0) != 0) st = self;  // a dangling link
    first->isDirectory = S_ISDIR(st.st_mode);
    first->isSpecial = false;  // named on purpose: opened like a file
    first->isRegular = S_ISREG(st.st_mode);
    f->literal = true;
    f->literalName = f->component;
    first->name = f->literalName.c_str();
    f->fd = std::move(fd);
    return f.release();
  }
  if (!wildcards) return nullptr;
  UniqueFd listed(OpenDirAt(fd.get(), ".", 1, O_RDONLY));
  if (!listed.valid()) return nullptr;
  return StartListing(std::move(f), std::move(listed), first);
}

FindHandle OpenSubdirFind(FindHandle parent, const char* pattern, FindEntry* first) {
  const char* slash = std::strrchr(pattern, '/');
  const int base = HeldDescriptor(parent, pattern);
  if (base < 0) return nullptr;
  OwnedFind f(new FindState);
  f->parent = parent;
  f->nameIndex = static_cast<int32_t>(slash - pattern + 1);
  f->component = slash + 1;
  UniqueFd fd(OpenDirAt(base, pattern + parent->nameIndex,
                        static_cast<size_t>(slash - pattern - parent->nameIndex), O_RDONLY));
  if (!fd.valid()) return nullptr;
  GiveBackAbove(f.get());
  return StartListing(std::move(f), std::move(fd), first);
}

bool FindNext(FindHandle find, FindEntry* entry) {
  return find->dir && NextMatch(find, entry);
}

void FindEnd(FindHandle find) {
  if (!find->dir) return;
  // The directory stays open for the subdirectories, without the listing's buffer; where no
  // descriptor is left for a copy, the listing stays open instead.
  find->fd.reset(fcntl(dirfd(find->dir.get()), F_DUPFD_CLOEXEC, 0));
  if (!find->fd.valid()) return;
  find->dir.reset();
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
  UniqueFd at;  // the parent being compared
  for (;;) {
    if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) return true;
    UniqueFd up(RetryOnEintr([&] {
      return openat(at.valid() ? at.get() : dir, "..", kDirLookup | O_DIRECTORY | O_CLOEXEC);
    }));
    if (!up.valid()) return false;
    struct stat above;
    // The root is its own parent.
    if (fstat(up.get(), &above) != 0 || (above.st_dev == st.st_dev && above.st_ino == st.st_ino)) {
      return false;
    }
    at = std::move(up);
    st = above;
  }
}

void FindClose(FindHandle find) {
  FindDeleter()(find);
}

}  // namespace qvex
