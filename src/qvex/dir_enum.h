// Enumeration of the entries a search pattern stands for, and of the subdirectories a walk goes
// down into.
//
// A pattern is a directory part and a last component; the last component may hold the wildcards
// "*" (any run of characters) and "?" (one character), nothing else is special. A last component
// without wildcards names that one entry.
//
// A walk opens its operand's pattern by its full path and each subdirectory from the listing it
// was found in. POSIX reaches a subdirectory and the files of a listing through the descriptor of
// their directory, so that the full path may be longer than the system takes in one call; Windows
// opens every full path as it is.
//
// Error contract: OpenFind and OpenSubdirFind return null when the pattern cannot be enumerated at
// all and leave the error for LastSysError(); FindNext returns false at the end and on errors
// alike.
#pragma once

#include <cstdint>

#include "qvex/file.h"
#include "qvex/native_text.h"

namespace qvex {

struct FindState;  // the platform's enumeration, owned through FindHandle

using FindHandle = FindState*;

struct FindEntry {
  const NChar* name = nullptr;  // valid until the next FindNext or FindClose
  bool isDirectory = false;     // symbolic links and junctions are followed for this test
  bool isLink = false;          // the entry is a symbolic link or junction itself
  // Neither a regular file nor a directory (a device, pipe or socket; links followed), as a
  // listing shows it. An entry a pattern names literally is never special: it is opened.
  bool isSpecial = false;
  // A regular file (links followed), as the listing or a lookup showed it: opened without the
  // guards that keep the open of a FIFO from waiting.
  bool isRegular = false;
};

// True for the names "." and "..", which a listing holds beside the entries; of either width.
template <typename Char>
inline bool IsDotOrDotDot(const Char* name) {
  return name[0] == Char('.') && (name[1] == 0 || (name[1] == Char('.') && name[2] == 0));
}

// The identity of a directory on its volume, for telling that a walk came back to one of its
// own ancestors through a link.
struct DirIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const DirIdentity&) const = default;
};

// Starts enumerating `pattern`, a full path, and returns its first entry in `*first`.
FindHandle OpenFind(const NChar* pattern, FindEntry* first);

// Starts enumerating `pattern`, which is the path of `parent`'s directory, the name of one of its
// subdirectories, a separator and a last component ("…/name/*"). `parent` must stay open until
// this enumeration is closed.
FindHandle OpenSubdirFind(FindHandle parent, const NChar* pattern, FindEntry* first);

// The next entry, or false when there is none.
bool FindNext(FindHandle find, FindEntry* entry);

// Ends the listing and gives back what only the listing needs; the handle still serves
// OpenSubdirFind and IsLinkToAncestor until FindClose.
void FindEnd(FindHandle find);

// What a file of the listing is opened relative to, for FileRef::dir (valid until FindClose).
FileHandle FindDirHandle(FindHandle find);

// The identity of the directory being enumerated; false when the platform cannot tell.
bool FindDirIdentity(FindHandle find, DirIdentity* id);

// True when `linkPath`, a link in the directory of `parent` (its path, a separator and the link's
// name), leads to that directory or to one of its parents (as the file system resolves them):
// walking it would never end.
bool IsLinkToAncestor(FindHandle parent, const NChar* linkPath);

// Ends the enumeration and closes its directory; null is ignored.
void FindClose(FindHandle find);

}  // namespace qvex
