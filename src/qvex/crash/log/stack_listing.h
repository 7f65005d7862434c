// The crash log's stack-trace listing: return addresses from the exception address on, each with
// its module's base name and offset, and the attribution of the crash to a module as it goes.
// Crash-safe throughout: modules are looked up through a ModuleResolver that the platform fills
// with what it prepared at installation (or what the system gives without locks).
#pragma once

#include <cstdint>

#include "qvex/crash/log/foreign_modules.h"
#include "qvex/crash/log_layout.h"
#include "qvex/crash/safe_format.h"

namespace qvex::crash {

// Return addresses captured at most (RtlCaptureStackBackTrace's own limit on old systems).
inline constexpr int32_t kMaxCapturedFrames = 62;
// The listing is formatted within this many bytes; it stops once it reaches one byte less.
inline constexpr int32_t kListingAreaBytes = 2048;

// A module of the crashed process: where it is loaded and its file name as the system gives it.
struct ModuleSpan {
  uint64_t base = 0;
  const char* fileName = nullptr;
};

class ModuleResolver {
 public:
  // Finds the module holding `address`. The file name stays valid until the next call.
  // Implementations must be crash-safe.
  virtual bool Resolve(uint64_t address, ModuleSpan* module) const = 0;

 protected:
  ~ModuleResolver() = default;
};

// The text after the last `separator` of `path`, or all of it when it has none.
const char* ModuleBaseName(const char* path, char separator);

struct ListingInput {
  const uint64_t* frames = nullptr;  // captured return addresses, innermost first
  int32_t count = 0;
  uint64_t exceptionAddress = 0;
  const ModuleResolver* modules = nullptr;
  char pathSeparator = '\\';  // of the module file names
  LogLayout layout = kNativeLayout;
};

// Appends the listing to `text`, which should be empty: it starts at the first frame equal to
// the exception address (else at the first frame), numbers lines from 0, prints
// "%2d: %p : %8zx : %s" for a resolved frame and "%2d: %p" otherwise, and stops once the listing
// reaches kListingAreaBytes - 1 characters (the line that reaches it is cut there). Returns the
// attribution of the resolved lines.
ModuleAttribution FormatStackListing(SafeText& text, const ListingInput& input);

}  // namespace qvex::crash
