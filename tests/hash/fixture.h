// What the hash tests share: a reporter that captures the engine's lines, the seed of random
// feeding, a digest as text, a file reference to a path, and the restoring of this processor's
// own XXH3 build.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "hash/digest/hasher.h"
#include "hash/digest/xxh3_dispatch.h"
#include "hash/reporter.h"
#include "qvex/file.h"
#include "qvex/text/format.h"

namespace sumrix::hash::test {

// Keeps every line it is given, formatted, in `text`, and the kind of each in `kinds`. Set
// `stopAfter` to play an output that fails: the reporter stops once it holds that many lines.
class CapturingReporter final : public Reporter {
 public:
  bool Stopped() const override { return kinds.size() >= stopAfter; }

  void VPrint(LineKind kind, const qvex::NChar* format, va_list args) override {
    va_list again;
    va_copy(again, args);
    const int32_t length = qvex::FormatBoundedNV(nullptr, 0, format, args);
    std::basic_string<qvex::NChar> line(static_cast<size_t>(length) + 1, qvex::NChar{0});
    qvex::FormatBoundedNV(line.data(), length + 1, format, again);
    va_end(again);
    line.resize(static_cast<size_t>(length));
    text += line;
    kinds.push_back(kind);
  }

  void Clear() {
    text.clear();
    kinds.clear();
  }

  std::basic_string<qvex::NChar> text;
  std::vector<LineKind> kinds;
  size_t stopAfter = SIZE_MAX;
};

// The seed of random pieces and lengths: fresh each run, or SUMRIX_TEST_SEED to repeat a
// failure. Tests print it in their trace.
inline uint32_t PieceSeed() {
  static const uint32_t seed = [] {
    if (const char* fixed = std::getenv("SUMRIX_TEST_SEED")) {
      return static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
    }
    return std::random_device{}();
  }();
  return seed;
}

// A new directory in the system's temporary folder, named `prefix` and a random number: its
// native path, or an empty text when it could not be made.
inline std::basic_string<qvex::NChar> MakeTempDir(const std::string& prefix) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / (prefix + std::to_string(std::random_device{}()));
  std::error_code ec;
  return fs::create_directory(dir, ec) ? dir.native() : std::basic_string<qvex::NChar>();
}

// `prefix` and the number `i`, as a file's name. (Built by appending: GCC 12 warns falsely of
// overlapping copies for a literal + string.)
inline std::string Named(const char* prefix, int i) {
  std::string name(prefix);
  name += std::to_string(i);
  return name;
}

// Finalises `hasher` and returns its digest as hex text, or "FAILED" when Final fails.
inline std::string FinalHex(THasher& hasher) {
  uint8_t digest[kMaxDigestSize];
  if (!hasher.Final(digest)) return "FAILED";
  qvex::NChar text[2 * kMaxDigestSize + 1];
  HexDigest(digest, DigestSize(hasher.algo()), text);
  std::string hex;
  for (const qvex::NChar* c = text; *c; ++c) hex += static_cast<char>(*c);
  return hex;
}

// A reference to the file at `path` (kept by the caller), opened by its full path and showing
// its name from the last separator on.
inline qvex::FileRef RefTo(const std::basic_string<qvex::NChar>& path) {
  return qvex::FileRef{qvex::kInvalidFile, path.c_str(),
                       static_cast<int32_t>(path.rfind(qvex::kPathSep) + 1)};
}

// Restores the process's own XXH3 build however the test ends.
struct DetectedXxh3Level {
  ~DetectedXxh3Level() { testing::ForceXxh3Level(-1); }
};

}  // namespace sumrix::hash::test
