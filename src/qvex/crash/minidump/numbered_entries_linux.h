// The entries of a /proc directory whose names are numbers: the threads of /proc/<pid>/task,
// the descriptors of /proc/<pid>/fd.
//
// Crash context (see safe_format.h): raw system calls and the caller's stack only.
#pragma once

#include <cstdint>

namespace qvex::crash {

// Calls `take(number, context)` for each entry of the directory open as `dir` whose name is a
// decimal number, in the order the directory lists them, until the listing ends or fails.
void ListNumberedEntries(int dir, void (*take)(uint64_t number, void* context), void* context);

// The same with a callable `take(number)`.
template <class Take>
void ListNumberedEntries(int dir, Take& take) {
  ListNumberedEntries(
      dir, [](uint64_t number, void* context) { (*static_cast<Take*>(context))(number); }, &take);
}

}  // namespace qvex::crash
