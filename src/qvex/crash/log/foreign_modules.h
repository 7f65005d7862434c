// Which modules a crash may be blamed on: the maker's own products, and foreign modules known to
// crash inside the program near the top of the stack. The listing (stack_listing.h) applies
// these rules line by line; all of it is crash-safe.
#pragma once

#include <cstdint>

namespace qvex::crash {

// A module-name prefix and the deepest listing line (counted from 0) at which a module with that
// prefix still counts as the cause.
struct ForeignModuleRow {
  const char* prefix;
  int32_t depth;
};

// Module-name prefixes of the maker's own products.
extern const char* const OwnModulePrefixes[3];
// Known foreign modules, tried in this order.
extern const ForeignModuleRow ForeignModuleTable[25];

// True when `name` begins with `prefix`, ignoring the case of ASCII letters (bytes above 127
// compare as they are, whatever the locale).
bool HasModulePrefix(const char* name, const char* prefix);

// The verdict of one listing, updated line by line in listing order.
struct ModuleAttribution {
  bool ownModule = false;      // a module of the maker's own was listed
  bool foreignModule = false;  // the crash is blamed on a known foreign module

  // Applies the rules to the resolved listing line `line` whose module's base name is `name`:
  // an own module sets ownModule; then, while neither flag is set, the first row of
  // ForeignModuleTable whose prefix `name` has and whose depth is at least `line` sets
  // foreignModule.
  void Apply(int32_t line, const char* name);
};

}  // namespace qvex::crash
