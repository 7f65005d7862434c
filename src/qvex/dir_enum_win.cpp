// Windows body of dir_enum.h: FindFirstFileExW / FindNextFileW on the pattern itself. Every
// pattern is a full path with the long-path prefix, so no handle of a parent is needed.
#include <windows.h>

#include <memory>
#include <string>

#include "qvex/dir_enum.h"
#include "qvex/long_path.h"
#include "qvex/unique_handle_win.h"

namespace qvex {

namespace {

// Owns a search handle of FindFirstFileExW; null stands for none (the call's INVALID_HANDLE_VALUE
// is never stored). Closing keeps GetLastError as it was.
struct SearchCloser {
  void operator()(HANDLE handle) const noexcept {
    const DWORD saved = GetLastError();
    ::FindClose(handle);
    SetLastError(saved);
  }
};
using UniqueSearch = std::unique_ptr<void, SearchCloser>;

}  // namespace

struct FindState {
  UniqueSearch handle;  // null once the listing has ended
  WIN32_FIND_DATAW data{};
  std::wstring pattern;  // kept for FindDirIdentity while the listing lasts
};

namespace {

struct FindSettings {
  FINDEX_INFO_LEVELS level;
  DWORD flags;
};

// Windows 6.1 (7) and later can skip the short-name lookup (FindExInfoBasic) and fetch entries
// in larger batches (FIND_FIRST_EX_LARGE_FETCH); older systems refuse both with
// ERROR_INVALID_PARAMETER. The version is read once for the whole process.
FindSettings Settings() {
  static const FindSettings settings = [] {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    // Without a manifest that names newer systems GetVersionExA reports at most 6.2, which is
    // still on the right side of 6.1; the answer is only compared with 6.1.
    const bool known = GetVersionExA(&v) != 0;
    const bool basic =
        known && (v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion >= 1));
    return basic ? FindSettings{FindExInfoBasic, FIND_FIRST_EX_LARGE_FETCH}
                 : FindSettings{FindExInfoStandard, 0};
  }();
  return settings;
}

HANDLE FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
  const FindSettings s = Settings();
  HANDLE h = FindFirstFileExW(pattern, s.level, data, FindExSearchNameMatch, nullptr, s.flags);
  // Some file systems answer a name they cannot translate to Unicode with
  // ERROR_NO_UNICODE_TRANSLATION from the Ex call; the plain call lists them.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
    h = FindFirstFileW(pattern, data);
  }
  return h;
}

void Fill(FindState* f, FindEntry* entry) {
  const DWORD attributes = f->data.dwFileAttributes;
  entry->name = f->data.cFileName;
  // Only this bit decides: a junction or a directory symbolic link has it too and is walked like
  // a directory; hidden and system entries are treated like any other.
  entry->isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  entry->isSpecial = false;  // listings hold files and directories only
  entry->isRegular = !entry->isDirectory;
  // For a reparse point the find data carries its tag in dwReserved0. Only symbolic links and
  // junctions (mount points) lead elsewhere; other tags (deduplicated or cloud files, for
  // instance) are ordinary entries.
  entry->isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                  (f->data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                   f->data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

// The identity of the directory `dir` names, through any junction or link on the way (no
// FILE_FLAG_OPEN_REPARSE_POINT), so that it is that of the directory really reached.
bool IdentityOf(const std::wstring& dir, DirIdentity* id) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory at all; no access
  // rights are needed for GetFileInformationByHandle.
  const UniqueHandle h(CreateFileW(dir.c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h.get(), &info) == 0) return false;
  // The volume serial and the file index together name a directory on this machine; the index
  // alone repeats across volumes.
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

FindHandle OpenFind(const wchar_t* pattern, FindEntry* first) {
  auto f = std::make_unique<FindState>();
  const HANDLE handle = FindFirst(pattern, &f->data);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    const DWORD err = GetLastError();
    f.reset();
    SetLastError(err);
    return nullptr;
  }
  f->handle.reset(handle);
  f->pattern = pattern;
  Fill(f.get(), first);
  return f.release();
}

FindHandle OpenSubdirFind(FindHandle, const wchar_t* pattern, FindEntry* first) {
  return OpenFind(pattern, first);
}

bool FindNext(FindHandle find, FindEntry* entry) {
  if (!find->handle || !FindNextFileW(find->handle.get(), &find->data)) {
    return false;
  }
  Fill(find, entry);
  return true;
}

void FindEnd(FindHandle find) {
  find->handle.reset();
  // Every level of a deep walk keeps its handle until its subdirectories are done; its pattern
  // would add up to the square of the depth.
  std::wstring().swap(find->pattern);
}

FileHandle FindDirHandle(FindHandle) {
  return kInvalidFile;  // files are opened by their full path
}

bool FindDirIdentity(FindHandle find, DirIdentity* id) {
  const size_t sep = find->pattern.find_last_of(L'\\');
  if (sep == std::wstring::npos) return false;
  // A root keeps its backslash: "\\?\C:" would name the volume device, not its root directory.
  const size_t root = RootLength<wchar_t>(find->pattern);
  return IdentityOf(find->pattern.substr(0, sep + 1 <= root ? root : sep), id);
}

bool IsLinkToAncestor(FindHandle, const wchar_t* linkPath) {
  DirIdentity target;
  if (!IdentityOf(linkPath, &target)) return false;
  // The parents as the path names them, up to the root. A parent reached through another link is
  // compared as the directory it really is, since each is opened through its links.
  const std::wstring path(linkPath);
  const size_t root = RootLength<wchar_t>(path);
  if (root == 0 || path.size() <= root) return false;
  size_t end = path.find_last_of(L'\\');
  for (;;) {
    const std::wstring parent = path.substr(0, end + 1 <= root ? root : end);
    DirIdentity id;
    if (IdentityOf(parent, &id) && id == target) return true;
    if (end + 1 <= root) return false;
    end = path.find_last_of(L'\\', end - 1);
    if (end == std::wstring::npos) return false;
  }
}

void FindClose(FindHandle find) {
  delete find;  // its search handle closes itself
}

}  // namespace qvex
