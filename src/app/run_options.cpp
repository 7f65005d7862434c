// The option table: the first row that matches a word decides.
#include "app/run_options.h"

#include "hash/read_settings.h"
#include "qvex/processors.h"

namespace sumrix::app {

using hash::HashAlgo;
using qvex::NChar;

namespace {

// How a row compares: the whole word, or only its first `prefix` characters (so longer words
// such as --recursive or --version match too).
struct OptionRow {
  const NChar* text;
  int prefix;  // 0: the whole word
  enum Kind {
    kNonStop,
    kRecur,
    kUseCache,
    kVerbose,
    kVersion,
    kSelf,
    kIoUnit,
    kOvl,
    kJobs,
    kAlgo,
    kHelp,
    kFormatGnu,
    kFormatBsd,
    kZero,
    kCheck,
    kQuiet,
    kStatus,
    kWarn,
    kIgnoreMissing,
    kStrict,
    kProgress,
    kRefill,
  } kind;
  HashAlgo algo;
};

constexpr OptionRow kOptionTable[] = {
    {NT("non_stop"), 0, OptionRow::kNonStop, HashAlgo::none},
    {NT("recur"), 5, OptionRow::kRecur, HashAlgo::none},
    {NT("use_cache"), 0, OptionRow::kUseCache, HashAlgo::none},
    {NT("verb"), 4, OptionRow::kVerbose, HashAlgo::none},
    {NT("ver"), 3, OptionRow::kVersion, HashAlgo::none},
    {NT("self"), 4, OptionRow::kSelf, HashAlgo::none},
    {NT("io_unit="), 8, OptionRow::kIoUnit, HashAlgo::none},
    {NT("ovl="), 4, OptionRow::kOvl, HashAlgo::none},
    {NT("jobs="), 5, OptionRow::kJobs, HashAlgo::none},
    {NT("xxh"), 0, OptionRow::kAlgo, HashAlgo::xxhash},
    {NT("xxh3"), 0, OptionRow::kAlgo, HashAlgo::xxh3},
    {NT("md5"), 0, OptionRow::kAlgo, HashAlgo::md5},
    {NT("sha1"), 0, OptionRow::kAlgo, HashAlgo::sha1},
    {NT("sha256"), 0, OptionRow::kAlgo, HashAlgo::sha256},
    {NT("sha512"), 0, OptionRow::kAlgo, HashAlgo::sha512},
    {NT("sha3_256"), 0, OptionRow::kAlgo, HashAlgo::sha3_256},
    {NT("sha3_512"), 0, OptionRow::kAlgo, HashAlgo::sha3_512},
    {NT("help"), 0, OptionRow::kHelp, HashAlgo::none},
    {NT("format=gnu"), 0, OptionRow::kFormatGnu, HashAlgo::none},
    {NT("format=bsd"), 0, OptionRow::kFormatBsd, HashAlgo::none},
    {NT("tag"), 0, OptionRow::kFormatBsd, HashAlgo::none},
    {NT("zero"), 0, OptionRow::kZero, HashAlgo::none},
    {NT("check"), 0, OptionRow::kCheck, HashAlgo::none},
    {NT("quiet"), 0, OptionRow::kQuiet, HashAlgo::none},
    {NT("status"), 0, OptionRow::kStatus, HashAlgo::none},
    {NT("warn"), 0, OptionRow::kWarn, HashAlgo::none},
    {NT("ignore-missing"), 0, OptionRow::kIgnoreMissing, HashAlgo::none},
    {NT("strict"), 0, OptionRow::kStrict, HashAlgo::none},
    {NT("progress"), 0, OptionRow::kProgress, HashAlgo::none},
    {NT("refill"), 0, OptionRow::kRefill, HashAlgo::none},
};

// The single-dash forms, each standing for the row of its long word.
struct ShortOption {
  NChar letter;
  const NChar* word;
};
constexpr ShortOption kShortOptions[] = {
    {NT('c'), NT("check")},
    {NT('z'), NT("zero")},
    {NT('h'), NT("help")},
};

bool Matches(const OptionRow& row, const NChar* word) {
  int i = 0;
  for (; row.text[i]; ++i) {
    if (row.prefix != 0 && i == row.prefix) return true;
    if (word[i] != row.text[i]) return false;
  }
  return row.prefix != 0 || word[i] == 0;
}

constexpr bool kSlashIsRoot = qvex::kPathSep == NT('/');

bool IsDigit(NChar c) {
  return c >= NT('0') && c <= NT('9');
}

// The long word `arg` stands for: after its two dashes (or "/-"), or a short form's word; null when
// it is no option word at all.
const NChar* OptionWord(const NChar* arg) {
  if (arg[1] == NT('-')) return arg + 2;
  if (arg[0] != NT('-') || arg[1] == 0 || arg[2] != 0) return nullptr;
  for (const ShortOption& s : kShortOptions) {
    if (arg[1] == s.letter) return s.word;
  }
  return nullptr;
}

}  // namespace

uint32_t ParseUnsigned32(const NChar* text) {
  uint64_t value = 0;
  for (; IsDigit(*text); ++text) {
    value = value * 10 + static_cast<uint64_t>(*text - NT('0'));
    if (value > UINT32_MAX) return UINT32_MAX;  // saturated; further digits change nothing
  }
  return static_cast<uint32_t>(value);
}

TypedNumber NumberAsTyped(const NChar* text) {
  if (text == nullptr) return {NT(""), 0};
  int length = 0;
  while (IsDigit(text[length])) ++length;
  return {text, length};
}

ParseOutcome ParseOptions(int argc, const NChar* const* argv, RunOptions* options,
                          int* firstOperand) {
  int i = 1;
  for (;; ++i) {
    if (i >= argc) return ParseOutcome::kNoOperand;
    const NChar* arg = argv[i];
    if (arg[0] != NT('-') && arg[0] != NT('/')) break;
    if (arg[0] == NT('-') && arg[1] == 0) break;  // "-": standard input, an operand
    // Where "/" is the root of every absolute path, "/x" is an operand; "/-word" stays an option.
    if (kSlashIsRoot && arg[0] == NT('/') && arg[1] != NT('-')) break;
    if (arg[0] == NT('-') && arg[1] == NT('-') && arg[2] == 0) {
      ++i;  // "--": whatever follows is an operand
      if (i >= argc) return ParseOutcome::kNoOperand;
      break;
    }
    const NChar* word = OptionWord(arg);
    const OptionRow* row = nullptr;
    for (const OptionRow& candidate : kOptionTable) {
      if (word && Matches(candidate, word)) {
        row = &candidate;
        break;
      }
    }
    if (!row) {
      *firstOperand = i;
      return ParseOutcome::kUnknown;
    }
    switch (row->kind) {
      case OptionRow::kNonStop:
        options->stopOnFailure = false;
        break;
      case OptionRow::kRecur:
        options->recursive = true;
        break;
      case OptionRow::kUseCache:
        options->useCache = true;
        break;
      case OptionRow::kVerbose:
        options->verbose = true;
        break;
      case OptionRow::kVersion:
        return ParseOutcome::kVersion;
      case OptionRow::kSelf:
        return ParseOutcome::kSelf;
      case OptionRow::kIoUnit:
        // A number starts with a digit: a sign or a blank would be read past, and a minus sign
        // would turn the number into a size nobody asked for.
        if (!IsDigit(word[8])) return ParseOutcome::kBadOption;
        // Kibibytes, shifted into bytes in 32 bits: 4194304 and above wrap, and 0 is invalid;
        // CheckReadSettings refuses every other number past the 32 bits.
        options->ioUnit = hash::IoUnitFromKiB(ParseUnsigned32(word + 8));
        options->ioUnitText = word + 8;
        if (options->ioUnit == 0) return ParseOutcome::kBadOption;
        break;
      case OptionRow::kOvl:
        if (!IsDigit(word[4])) return ParseOutcome::kBadOption;
        options->ovl = ParseUnsigned32(word + 4);
        if (options->ovl == 0) return ParseOutcome::kBadOption;
        break;
      case OptionRow::kJobs:
        if (!IsDigit(word[5])) return ParseOutcome::kBadOption;
        options->jobs = ParseUnsigned32(word + 5);
        if (options->jobs > kMaxJobs) options->jobs = kMaxJobs;
        break;
      case OptionRow::kAlgo:
        options->algo = row->algo;
        options->algoGiven = true;
        break;
      case OptionRow::kHelp:
        return ParseOutcome::kHelp;
      case OptionRow::kFormatGnu:
        options->format = ListFormat::kGnu;
        break;
      case OptionRow::kFormatBsd:
        options->format = ListFormat::kBsd;
        break;
      case OptionRow::kZero:
        options->zero = true;
        break;
      case OptionRow::kCheck:
        options->check = true;
        break;
      case OptionRow::kQuiet:
        options->checkReport = CheckReport::kQuiet;
        break;
      case OptionRow::kStatus:
        options->checkReport = CheckReport::kStatus;
        break;
      case OptionRow::kWarn:
        options->checkReport = CheckReport::kWarn;
        break;
      case OptionRow::kIgnoreMissing:
        options->ignoreMissing = true;
        break;
      case OptionRow::kStrict:
        options->strict = true;
        break;
      case OptionRow::kProgress:
        options->progress = true;
        break;
      case OptionRow::kRefill:
        options->refill = true;
        break;
    }
  }
  *firstOperand = i;
  return ParseOutcome::kRun;
}

bool CheckReadSettings(const RunOptions& options, hash::Reporter& console) {
  using hash::LineKind;
  using hash::ReadSettingsFault;
  // The number as typed: the unit in bytes is formed in 32 bits, where a large number has
  // saturated or wrapped into a size nobody asked for.
  const TypedNumber typed = NumberAsTyped(options.ioUnitText);
  const uint32_t typedKiB = typed.length > 0 ? ParseUnsigned32(options.ioUnitText) : 0;
  switch (hash::CheckReadSettings(options.ioUnit, options.ovl, typedKiB)) {
    case ReadSettingsFault::kNone:
      return true;
    case ReadSettingsFault::kUnitPast4GiB:
      // A unit of 4 GiB or more: even one read slot of it is more than the buffers can be.
      console.Print(LineKind::kFailure,
                    NT("ovl=%lld x io_unit=%.*sKB is more than 4GB of read buffers\n"),
                    static_cast<long long>(options.ovl), typed.length, typed.start);
      return false;
    case ReadSettingsFault::kNoSlots:
      return false;  // the option table refuses ovl=0 before: never here
    case ReadSettingsFault::kUnitNotValid:
      console.Print(LineKind::kFailure, NT("io_unit=%.*sKB is not 32KB times a power of two\n"),
                    typed.length, typed.start);
      return false;
    case ReadSettingsFault::kBuffersPast4GiB:
      console.Print(
          LineKind::kFailure, NT("ovl=%lld x io_unit=%lldKB is more than 4GB of read buffers\n"),
          static_cast<long long>(options.ovl), static_cast<long long>(options.ioUnit >> 10));
      return false;
  }
  return false;
}

uint32_t JobCount(const RunOptions& options) {
  if (options.jobs != 0) return options.jobs;
  const uint32_t processors = qvex::ProcessorCount();
  return processors < kMaxJobs ? processors : kMaxJobs;
}

const NChar* OptionConflict(const RunOptions& options) {
  if (options.check) {
    if (options.format != ListFormat::kOwn) {
      return NT("--format and --tag make lists; --check reads them\n");
    }
    return nullptr;
  }
  if (options.checkReport == CheckReport::kQuiet) return NT("--quiet goes with --check only\n");
  if (options.checkReport == CheckReport::kStatus) return NT("--status goes with --check only\n");
  if (options.checkReport == CheckReport::kWarn) return NT("--warn goes with --check only\n");
  if (options.ignoreMissing) return NT("--ignore-missing goes with --check only\n");
  if (options.strict) return NT("--strict goes with --check only\n");
  return nullptr;
}

}  // namespace sumrix::app
