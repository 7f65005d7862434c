// Enumeration of the entries a search pattern stands for.
//
// A pattern is a directory part and a last component; the last component may hold the wildcards
// "*" (any run of characters) and "?" (one character), nothing else is special. A last component
// without wildcards names that one entry.
//
// Error contract: OpenFind returns null when the pattern cannot be enumerated at all and leaves
// the error for LastSysError(); FindNext returns false at the end and on errors alike.
#pragma once

#include <cstdint>

#include "qvex/native_text.h"

namespace qvex {

struct FindState;  // the platform's enumeration, owned through FindHandle

using FindHandle = FindState*;

struct FindEntry {
  const NChar* name = nullptr;  // valid until the next FindNext or FindClose
  bool isDirectory = false;     // symbolic links and junctions are followed for this test
  bool isLink = false;          // the entry is a symbolic link or junction itself
};

// The identity of a directory on its volume, for telling that a walk came back to one of its
// own ancestors through a link.
struct DirIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const DirIdentity&) const = default;
};

// Starts enumerating `pattern` and returns its first entry in `*first`.
FindHandle OpenFind(const NChar* pattern, FindEntry* first);

// The next entry, or false when there is none.
bool FindNext(FindHandle find, FindEntry* entry);

// The identity of the directory being enumerated; false when the platform cannot tell.
bool FindDirIdentity(FindHandle find, DirIdentity* id);

// True when `linkPath`, a link, leads to the directory that holds it or to one of that
// directory's parents (as the file system resolves them): walking it would never end.
bool IsLinkToAncestor(const NChar* linkPath);

// Ends the enumeration; null is ignored.
void FindClose(FindHandle find);

}  // namespace qvex
