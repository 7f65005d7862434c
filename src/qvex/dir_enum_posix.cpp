// POSIX body of dir_enum.h: readdir of the pattern's directory, filtered by its last component.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "qvex/dir_enum.h"
#include "qvex/sys_error.h"
#include "qvex/wildcard.h"

namespace qvex {

struct FindState {
  DIR* dir = nullptr;        // null when the pattern named one entry literally
  std::string component;     // the pattern's last component
  std::string literalName;   // the one entry of a literal pattern
};

namespace {

bool IsDirectoryEntry(DIR* dir, const dirent* e) {
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
  // Links are followed, so a link to a directory is walked like one; the listing cannot tell,
  // and neither can file systems that leave d_type unknown. A dangling link counts as a file.
  struct stat st;
  return fstatat(dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Reads on to the next entry whose name matches; false at the end.
bool NextMatch(FindState* f, FindEntry* entry) {
  while (const dirent* e = readdir(f->dir)) {
    if (!MatchWildcard(f->component.c_str(), e->d_name)) continue;
    entry->name = e->d_name;
    entry->isDirectory = IsDirectoryEntry(f->dir, e);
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
  if (!HasWildcards(f->component.c_str())) {
    // A name without wildcards is looked up directly instead of reading its whole directory.
    struct stat st;
    if (stat(pattern, &st) != 0 && lstat(pattern, &st) != 0) {
      delete f;
      return nullptr;
    }
    f->literalName = f->component;
    first->name = f->literalName.c_str();
    first->isDirectory = S_ISDIR(st.st_mode);
    return f;
  }
  const std::string dirPath =
      slash == std::string::npos ? "." : slash == 0 ? "/" : whole.substr(0, slash);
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

void FindClose(FindHandle find) {
  if (!find) return;
  if (find->dir) closedir(find->dir);
  delete find;
}

}  // namespace qvex
