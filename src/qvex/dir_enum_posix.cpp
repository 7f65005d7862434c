// POSIX body of dir_enum.h: readdir of the pattern's directory, filtered by its last component.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "qvex/dir_enum.h"
#include "qvex/sys_error.h"
#include "qvex/wildcard.h"

namespace qvex {

struct FindState {
  DIR* dir = nullptr;       // null when the pattern named one entry literally
  std::string component;    // the pattern's last component
  std::string literalName;  // the one entry of a literal pattern
};

namespace {

void Classify(DIR* dir, const dirent* e, FindEntry* entry) {
  entry->isDirectory = e->d_type == DT_DIR;
  entry->isLink = false;
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return;
  // Links are followed, so a link to a directory is walked like one; the listing cannot tell,
  // and neither can file systems that leave d_type unknown. A dangling link counts as a file.
  struct stat st;
  if (e->d_type == DT_UNKNOWN) {
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    entry->isDirectory = S_ISDIR(st.st_mode);
    if (!S_ISLNK(st.st_mode)) return;
  }
  entry->isLink = true;
  entry->isDirectory = fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Reads on to the next entry whose name matches; false at the end.
bool NextMatch(FindState* f, FindEntry* entry) {
  while (const dirent* e = readdir(f->dir)) {
    if (!MatchWildcard(f->component.c_str(), e->d_name)) continue;
    entry->name = e->d_name;
    Classify(f->dir, e, entry);
    return true;
  }
  return false;
}

}  // namespace

FindHandle OpenFind(const char* pattern, FindEntry* first) {
  const std::string whole(pattern);
  const size_t slash = whole.rfind('/');
  auto f = new FindState;
  f->component = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (f->component.empty()) {
    delete f;
    SetLastSysError(ENOENT);
    return nullptr;
  }
  // A last component that names an existing entry is that entry, wildcards or not, and a name
  // without wildcards is looked up so, without reading its whole directory. "*" alone always
  // means every entry: it is how a directory is walked, and an entry named "*" must not hide
  // its siblings.
  const bool wildcards = HasWildcards(f->component.c_str());
  struct stat st;
  if ((!wildcards || f->component != "*") &&
      (stat(pattern, &st) == 0 || lstat(pattern, &st) == 0)) {
    f->literalName = f->component;
    first->name = f->literalName.c_str();
    struct stat self;
    first->isDirectory = S_ISDIR(st.st_mode);  // a dangling link counts as a file
    first->isLink = lstat(pattern, &self) == 0 && S_ISLNK(self.st_mode);
    return f;
  }
  if (!wildcards) {
    delete f;
    return nullptr;
  }
  const std::string dirPath = slash == std::string::npos ? "."
                              : slash == 0               ? "/"
                                                         : whole.substr(0, slash);
  f->dir = opendir(dirPath.c_str());
  if (!f->dir) {
    delete f;
    return nullptr;
  }
  if (!NextMatch(f, first)) {
    FindClose(f);
    SetLastSysError(ENOENT);
    return nullptr;
  }
  return f;
}

bool FindNext(FindHandle find, FindEntry* entry) {
  return find->dir && NextMatch(find, entry);
}

bool FindDirIdentity(FindHandle find, DirIdentity* id) {
  struct stat st;
  if (!find->dir || fstat(dirfd(find->dir), &st) != 0) return false;
  id->volume = static_cast<uint64_t>(st.st_dev);
  id->index = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool IsLinkToAncestor(const char* linkPath) {
  struct stat target;
  if (stat(linkPath, &target) != 0 || !S_ISDIR(target.st_mode)) return false;
  const std::string link(linkPath);
  const size_t slash = link.rfind('/');
  const std::string parent = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : link.substr(0, slash);
  char* resolved = realpath(parent.c_str(), nullptr);
  if (!resolved) return false;
  std::string up(resolved);
  free(resolved);
  for (;;) {
    struct stat st;
    if (stat(up.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
      return true;
    }
    if (up == "/") return false;
    const size_t cut = up.rfind('/');
    up = cut == 0 ? "/" : up.substr(0, cut);
  }
}

void FindClose(FindHandle find) {
  if (!find) return;
  if (find->dir) closedir(find->dir);
  delete find;
}

}  // namespace qvex
