// The stack-trace listing of the crash log.
#include "qvex/crash/log/stack_listing.h"

#include <cstddef>

namespace qvex::crash {

// The result points into `path`, so it lives only as long as that text does.
const char* ModuleBaseName(const char* path, char separator) {
  const char* base = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == separator) base = p + 1;
  }
  return base;
}

ModuleAttribution FormatStackListing(SafeText& text, const ListingInput& input) {
  ModuleAttribution verdict;
  const LogLayout layout = input.layout;
  // Frames before the exception address are left out of the listing and of its line numbers. When
  // none equals it, `first` stays 0 and everything is listed.
  int32_t first = 0;
  for (int32_t i = 0; i < input.count; ++i) {
    if (input.frames[i] == input.exceptionAddress) {
      first = i;
      break;
    }
  }
  const int32_t start = text.length();
  const int32_t limit = start + kListingAreaBytes;
  for (int32_t i = first, line = 0; i < input.count; ++i, ++line) {
    if (text.length() - start >= kListingAreaBytes - 1) break;
    const unsigned long long address = layout.Wrap(input.frames[i]);
    ModuleSpan module;
    if (input.modules == nullptr || !input.modules->Resolve(input.frames[i], &module) ||
        module.fileName == nullptr) {
      // An unresolved frame still uses up a line number, so it pushes later modules deeper when
      // Apply compares the line with a row's depth.
      text.FormatWithin(limit, "%2d: %0*llX\r\n", line, layout.PointerDigits(), address);
      continue;
    }
    const char* name = ModuleBaseName(module.fileName, input.pathSeparator);
    // The offset is relative to the module's load address: frame 0x401234 in a module at 0x400000
    // prints 1234, padded to eight places.
    text.FormatWithin(limit, "%2d: %0*llX : %8zx : %s\r\n", line, layout.PointerDigits(), address,
                      static_cast<size_t>(layout.Wrap(input.frames[i] - module.base)), name);
    verdict.Apply(line, name);
  }
  return verdict;
}

}  // namespace qvex::crash
