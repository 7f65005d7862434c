// Reporter: where the hashing engine's lines go. The entry hands one in; the engine never knows
// whether it is the console, a test's capture or anything else.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "hash/digest/hash_algo.h"
#include "qvex/native_text.h"

namespace sumrix::hash {

// What a line is, so that a reporter can treat the kinds apart (hold result lines back and let
// them out before a failure message, for instance) without the callers changing.
enum class LineKind {
  kHeader,   // a directory's header line
  kResult,   // a file's digest line
  kVerbose,  // a file's read unit and slot count
  kFailure,  // an error message
  kTotal,    // the run's closing lines
};

// What a stop on failure left unread (see Reporter::Skipped).
enum class SkipScope {
  kDirectory,  // the rest of one directory: its entries after the failure
  kRun,        // the operands after the one that failed
};

class Reporter {
 public:
  virtual ~Reporter() = default;

  // Takes one message of `kind`, formatted from a native printf format ("%s" takes a native
  // text, "%d" a 32-bit integer, "%lld" a 64-bit integer, "%.1f" a double). The message carries
  // its own line end.
  virtual void VPrint(LineKind kind, const qvex::NChar* format, va_list args) = 0;

  // True once the reporter can take no more lines (its output failed). The engine then starts
  // no further file or directory, and the run ends.
  virtual bool Stopped() const { return false; }

  // A file's finished digest: `hex` is its lower-case hexadecimal text, `name` the name the file's
  // messages show. The default prints the program's own result line.
  virtual void Result(const qvex::NChar* hex, HashAlgo algo, const qvex::NChar* name) {
    Print(LineKind::kResult, NT("  %s <%s>: %s\n"), hex, AlgoName(algo), name);
  }

  // The end of one file's turn, after its result or its failure message: `ok` when its digest
  // was finished; `openError` is the system's error when the file could not be opened, else 0.
  // Files end in the order they were handed to the job.
  virtual void FileEnded(bool ok, int openError) {
    (void)ok;
    (void)openError;
  }

  // Told once for each stop on failure that left something unread, right after the failure's
  // own message. For kDirectory, `dir` (`length` characters, not terminated) is the directory as
  // its header shows it, with its closing separator; for kRun it is empty.
  virtual void Skipped(SkipScope /*scope*/, const qvex::NChar* /*dir*/, int32_t /*length*/) {}

  // Called where the engine is about to wait, perhaps long (for each block of a file): a reporter
  // that holds lines back lets out those that have waited long enough.
  virtual void BeforeWait() {}
  // Called where the engine is about to wait with no end in sight (a pipe's writer may take its
  // time): a reporter lets out every line it holds back.
  virtual void BeforeOpenEndedWait() {}

  // VPrint with the arguments given in place.
  void Print(LineKind kind, const qvex::NChar* format, ...) {
    va_list args;
    va_start(args, format);
    VPrint(kind, format, args);
    va_end(args);
  }
};

}  // namespace sumrix::hash
