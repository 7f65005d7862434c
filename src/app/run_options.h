// The command line's options, turned into the run's settings. Parsing does no I/O.
#pragma once

#include <cstdint>

#include "hash/digest/hash_algo.h"
#include "hash/read_settings.h"
#include "hash/reporter.h"
#include "qvex/native_text.h"

namespace sumrix::app {

// How result lines are written: the program's own lines under directory headers, or the list
// formats that other checksum tools read and write.
enum class ListFormat {
  kOwn,  // "  HEX <algo>: name" under "dir/ :" headers, then the total line
  kGnu,  // "HEX  NAME"
  kBsd,  // "TAG (NAME) = HEX"
};

// What check mode prints besides the exit status. The last of --quiet, --status and --warn wins.
enum class CheckReport {
  kNormal,  // a line per file, the warnings at the end of each list
  kQuiet,   // no line for a file that matched
  kStatus,  // nothing on standard output, no warnings: the exit status says it
  kWarn,    // kNormal, and a message for each improperly formatted line
};

// More digest threads than this buy nothing: a file's blocks wait in a ring of at most a few
// dozen slots.
inline constexpr uint32_t kMaxJobs = 256;

struct RunOptions {
  hash::HashAlgo algo = hash::HashAlgo::xxh3;
  bool algoGiven = false;  // an algorithm word was given (check mode reads bare digests by it)
  bool recursive = false;
  bool stopOnFailure = true;
  bool verbose = false;
  bool useCache = false;
  uint32_t ioUnit = hash::kDefaultIoUnit;
  const qvex::NChar* ioUnitText = nullptr;  // what followed "io_unit=" as typed; null: not given
  uint32_t ovl = hash::kDefaultOvl;
  uint32_t jobs = 1;  // files digested at once; 0: one per processor
  ListFormat format = ListFormat::kOwn;
  bool zero = false;   // lines end with NUL, names are not escaped
  bool check = false;  // the operands are lists to check
  CheckReport checkReport = CheckReport::kNormal;
  bool ignoreMissing = false;
  bool strict = false;
  bool progress = false;  // a progress line on standard error, when it is a terminal
  bool refill = false;    // a big file's slot takes its next read once its block is digested
};

enum class ParseOutcome {
  kRun,        // options read; operands start at *firstOperand
  kVersion,    // an option asked for the version banner
  kSelf,       // an option asked for the build report
  kHelp,       // an option asked for the help text
  kBadOption,  // an invalid number
  kUnknown,    // a word that matches no row, or a malformed option: *firstOperand is its index
  kNoOperand,  // options but no operand
};

// Reads the options of argv[1...] left to right until the first operand ("-", standard input, is
// one).
ParseOutcome ParseOptions(int argc, const qvex::NChar* const* argv, RunOptions* options,
                          int* firstOperand);

// The value of the decimal digits at the start of `text`, whatever follows them ("64k" is 64): a
// value past 2^32 - 1 gives 2^32 - 1, no digits give 0. The option table refuses a number that
// does not start with a digit.
uint32_t ParseUnsigned32(const qvex::NChar* text);

// The number at the start of `text` as it was typed, for messages: the digits that
// ParseUnsigned32 reads, without what follows them. Null text gives an empty span.
struct TypedNumber {
  const qvex::NChar* start;
  int length;
};
TypedNumber NumberAsTyped(const qvex::NChar* text);

// Checks the read settings the option table lets through but the read ring cannot use: an
// io_unit of 4 GiB or more (but for the exact wrap to 0, which the table refuses), one that is
// not 32 KiB times a power of two, and ovl x io_unit past 4 GiB - 1. Says why through `console`
// (the number as typed) and answers false; true when the settings can be used.
bool CheckReadSettings(const RunOptions& options, hash::Reporter& console);

// The files digested at once that `options` ask for: --jobs=0 gives one per processor.
uint32_t JobCount(const RunOptions& options);

// Why the options cannot be used together (a check option without --check, a list format with
// it), as one line for standard error; null when they can.
const qvex::NChar* OptionConflict(const RunOptions& options);

}  // namespace sumrix::app
