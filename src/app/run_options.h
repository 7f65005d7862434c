// The command line's options, turned into the run's settings. Parsing does no I/O.
#pragma once

#include <cstdint>

#include "hash/file_hasher.h"
#include "hash/hash_algo.h"
#include "hash/reporter.h"
#include "qvex/native_text.h"

namespace sumrix::app {

struct RunOptions {
  hash::HashAlgo algo = hash::HashAlgo::xxh3;
  bool recursive = false;
  bool stopOnFailure = true;
  bool verbose = false;
  bool useCache = false;
  uint32_t ioUnit = hash::kDefaultIoUnit;
  const qvex::NChar* ioUnitText = nullptr;  // what followed "io_unit=" as typed; null: not given
  uint32_t ovl = hash::kDefaultOvl;
};

enum class ParseOutcome {
  kRun,        // options read; operands start at *firstOperand
  kVersion,    // an option asked for the version banner
  kSelf,       // an option asked for the build report
  kBadOption,  // malformed option, unknown word or invalid number
  kNoOperand,  // options but no operand
};

// io_unit numbers (KiB) from here on do not fit the 32-bit byte count they are shifted into.
inline constexpr uint32_t kIoUnitLimitKiB = 1u << 22;

// Reads the options of argv[1...] left to right until the first operand.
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

}  // namespace sumrix::app
