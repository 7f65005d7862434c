// The option grammar: the table's order, prefixes, numbers and the end of the options.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../hash/fixture.h"
#include "app/run_options.h"

namespace sumrix::app {
namespace {

using hash::HashAlgo;

// What one ParseOptions call leaves behind, kept together so that a test can check the outcome,
// the settings and the operand's index of the same command line.
struct Parsed {
  ParseOutcome outcome;
  RunOptions options;
  // No argument has index -1, so a parse that never sets the index cannot pass for one that found
  // an operand.
  int firstOperand = -1;
};

// Puts a program name in front of `args`, so the first of them has index 1, as in a real command
// line. Unlike main's argv, the array has no null pointer after the last argument, so the parser
// has to go by the count. The vector dies on return, but the tests pass string literals, so an
// option text that still points into an argument stays readable.
Parsed Parse(std::initializer_list<const qvex::NChar*> args) {
  std::vector<const qvex::NChar*> argv{NT("sumrix")};
  argv.insert(argv.end(), args);
  Parsed p;
  p.outcome = ParseOptions(static_cast<int>(argv.size()), argv.data(), &p.options, &p.firstOperand);
  return p;
}

// The rows fix how words match. "--recur" is the shortest form accepted for its option and
// "--recu" is refused, while letters after an accepted start do not matter: "--selfish" counts as
// "--self". Algorithm words match whole and in lower case, so "--sha256x" and "--MD5" are refused.
// Arguments are taken from left to right and the first that ends the parse decides: "--ver" before
// "--bogus" gives the version, the other way round the refusal.
TEST(RunOptionsTest, OutcomeOfEachKindOfCommandLine) {
  struct Row {
    // An initializer_list only refers to its array. The braces in the table below keep that array
    // alive as long as `rows`; a Row filled from a list that has already gone would dangle.
    std::initializer_list<const qvex::NChar*> args;
    ParseOutcome outcome;
  };
  const Row rows[] = {
      {{NT("file")}, ParseOutcome::kRun},
      {{NT("--recur"), NT("dir")}, ParseOutcome::kRun},
      {{NT("/-recur"), NT("dir")}, ParseOutcome::kRun},
      {{NT("-recur"), NT("dir")}, ParseOutcome::kUnknown},
      {{NT("--recu"), NT("dir")}, ParseOutcome::kUnknown},
      {{NT("--version")}, ParseOutcome::kVersion},
      {{NT("--vers"), NT("x")}, ParseOutcome::kVersion},
      {{NT("--ve"), NT("x")}, ParseOutcome::kUnknown},
      {{NT("--self")}, ParseOutcome::kSelf},
      {{NT("--selfish")}, ParseOutcome::kSelf},
      {{NT("--xxhash"), NT("x")}, ParseOutcome::kUnknown},
      {{NT("--MD5"), NT("x")}, ParseOutcome::kUnknown},
      {{NT("--sha256x"), NT("x")}, ParseOutcome::kUnknown},
      {{NT("--io_unit=0"), NT("x")}, ParseOutcome::kBadOption},
      {{NT("--io_unit=abc"), NT("x")}, ParseOutcome::kBadOption},
      {{NT("--io_unit=4194304"), NT("x")}, ParseOutcome::kBadOption},  // shifts out of 32 bits
      {{NT("--ovl=0"), NT("x")}, ParseOutcome::kBadOption},
      {{NT("--bogus"), NT("--ver")}, ParseOutcome::kUnknown},
      {{NT("--ver"), NT("--bogus")}, ParseOutcome::kVersion},
      {{NT("--recur")}, ParseOutcome::kNoOperand},
      {{NT("--")}, ParseOutcome::kNoOperand},
      {{NT("-"), NT("x")}, ParseOutcome::kRun},  // standard input
      {{NT("--help"), NT("--bogus")}, ParseOutcome::kHelp},
      {{NT("-h")}, ParseOutcome::kHelp},
      {{NT("--bogus"), NT("-h")}, ParseOutcome::kUnknown},
      {{NT("-c"), NT("list")}, ParseOutcome::kRun},
      {{NT("-cz"), NT("list")}, ParseOutcome::kUnknown},  // no bundled short forms
      {{NT("-x"), NT("f")}, ParseOutcome::kUnknown},
      {{NT("--format=xml"), NT("f")}, ParseOutcome::kUnknown},
      {{NT("--format"), NT("f")}, ParseOutcome::kUnknown},
      {{NT("--check"), NT("-")}, ParseOutcome::kRun},
      {{NT("--check")}, ParseOutcome::kNoOperand},
      {{NT("--"), NT("-x")}, ParseOutcome::kRun},
  };
  for (const Row& r : rows) {
    // A failing row is named by its first argument, which is read without a check, so a row needs
    // at least one argument.
    EXPECT_EQ(Parse(r.args).outcome, r.outcome) << *r.args.begin();
  }
}

// "/-" starts an option on both kinds of platform, but a lone "/" cannot where it is also the path
// separator: there "/recur" is an operand and the run goes ahead with it.
TEST(RunOptionsTest, SlashStartsAnOptionOnlyWhereItIsNoPathRoot) {
  const Parsed p = Parse({NT("/recur"), NT("dir")});
  if (qvex::kPathSep == '/') {
    ASSERT_EQ(p.outcome, ParseOutcome::kRun);  // an absolute path
    EXPECT_EQ(p.firstOperand, 1);
  } else {
    EXPECT_EQ(p.outcome, ParseOutcome::kUnknown);
  }
  // Expected on either platform: whether "/verb" is taken as a path or refused as an option, it
  // must not switch verbose on.
  EXPECT_EQ(Parse({NT("/verb"), NT("x")}).options.verbose, false);
  EXPECT_EQ(Parse({NT("/-verb"), NT("x")}).options.verbose, true);
}

TEST(RunOptionsTest, SettingsAndTheFirstOperand) {
  Parsed p = Parse({NT("--non_stop"), NT("--recursive"), NT("--use_cache"), NT("--verbose"),
                    NT("--io_unit=64k"), NT("--ovl=3"), NT("--md5"), NT("--sha3_512"),
                    NT("--refill"), NT("f"), NT("--recur")});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun);
  EXPECT_FALSE(p.options.stopOnFailure);
  EXPECT_TRUE(p.options.recursive);
  EXPECT_TRUE(p.options.useCache);
  EXPECT_TRUE(p.options.verbose);
  // The option counts in KiB and the setting in bytes: 64 << 10 is 65536. The "k" after the digits
  // adds nothing.
  EXPECT_EQ(p.options.ioUnit, 65536u);
  EXPECT_EQ(p.options.ovl, 3u);
  EXPECT_EQ(p.options.algo, HashAlgo::sha3_512);  // the last algorithm word wins
  EXPECT_TRUE(p.options.refill);
  // Nine options take indexes 1 to 9, so "f" is at 10.
  EXPECT_EQ(p.firstOperand, 10);  // "--recur" after an operand is an operand

  // With no options at all, the settings keep their defaults. Assigning a whole new Parsed makes
  // sure nothing is left from the command line above.
  p = Parse({NT("x")});
  EXPECT_EQ(p.options.algo, HashAlgo::xxh3);
  EXPECT_TRUE(p.options.stopOnFailure);
  EXPECT_EQ(p.options.ioUnit, 1u << 20);
  EXPECT_EQ(p.options.ovl, 8u);
  EXPECT_FALSE(p.options.refill);

  // Only the first "--" ends the options. The second, at index 2, is already an operand.
  p = Parse({NT("--"), NT("--"), NT("x")});
  EXPECT_EQ(p.firstOperand, 2);

  // "--xxh" is also the start of "--xxh3", so these two words must be told apart by their whole
  // length; a match by prefix could take one for the other.
  const struct {
    const qvex::NChar* word;
    HashAlgo algo;
  } algos[] = {{NT("--xxh"), HashAlgo::xxhash},        {NT("--xxh3"), HashAlgo::xxh3},
               {NT("--md5"), HashAlgo::md5},           {NT("--sha1"), HashAlgo::sha1},
               {NT("--sha256"), HashAlgo::sha256},     {NT("--sha512"), HashAlgo::sha512},
               {NT("--sha3_256"), HashAlgo::sha3_256}, {NT("--sha3_512"), HashAlgo::sha3_512}};
  for (const auto& a : algos) EXPECT_EQ(Parse({a.word, NT("f")}).options.algo, a.algo) << a.word;
}

// For a refused command line the operand index has a second use: it points at the argument that
// was not understood, here 2, past the valid "--md5", so that a message can name it.
TEST(RunOptionsTest, UnknownOptionIsTheArgumentRefused) {
  const Parsed p = Parse({NT("--md5"), NT("--sha265"), NT("f")});
  ASSERT_EQ(p.outcome, ParseOutcome::kUnknown);
  EXPECT_EQ(p.firstOperand, 2);
}

TEST(RunOptionsTest, ListAndCheckSettings) {
  Parsed p = Parse({NT("--tag"), NT("-z"), NT("f")});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun);
  EXPECT_EQ(p.options.format, ListFormat::kBsd);
  EXPECT_TRUE(p.options.zero);
  // The algorithm always has a value, since a default stands in, so this flag is what tells a
  // chosen algorithm from the default one.
  EXPECT_FALSE(p.options.algoGiven);
  // The two spellings set the same field, so "--format=gnu" after "--tag" replaces the BSD format.
  EXPECT_EQ(Parse({NT("--tag"), NT("--format=gnu"), NT("f")}).options.format, ListFormat::kGnu);

  p = Parse({NT("-c"), NT("--sha256"), NT("--ignore-missing"), NT("--strict"), NT("--warn"),
             NT("--quiet"), NT("list")});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun);
  EXPECT_TRUE(p.options.check);
  EXPECT_TRUE(p.options.algoGiven);
  EXPECT_TRUE(p.options.ignoreMissing);
  EXPECT_TRUE(p.options.strict);
  EXPECT_EQ(p.options.checkReport, CheckReport::kQuiet);  // the last of --warn, --quiet, --status
  // A null result means that the options go together; otherwise the result is the reason they do
  // not.
  EXPECT_EQ(OptionConflict(p.options), nullptr);
  EXPECT_EQ(Parse({NT("-c"), NT("--quiet"), NT("--status"), NT("l")}).options.checkReport,
            CheckReport::kStatus);

  // Check options without --check, and list formats with it, say why they do not go together.
  for (const auto& args : {std::initializer_list<const qvex::NChar*>{NT("--quiet"), NT("f")},
                           {NT("--status"), NT("f")},
                           {NT("--warn"), NT("f")},
                           {NT("--strict"), NT("f")},
                           {NT("--ignore-missing"), NT("f")},
                           {NT("-c"), NT("--tag"), NT("l")},
                           {NT("-c"), NT("--format=gnu"), NT("l")}}) {
    p = Parse(args);
    // Parsing accepts these combinations, so a caller that looks only at the outcome would run
    // them. The conflict shows only when OptionConflict is asked afterwards.
    ASSERT_EQ(p.outcome, ParseOutcome::kRun);
    EXPECT_NE(OptionConflict(p.options), nullptr) << *args.begin();
  }
  // Unlike the list formats, "-z" is allowed together with "--check".
  EXPECT_EQ(OptionConflict(Parse({NT("-c"), NT("-z"), NT("l")}).options), nullptr);
}

// Values past 32 bits stop at 4294967295 instead of wrapping, so 4294967296 gives the same result
// as the number before it. Text without digits gives 0, the same as "0", so the value alone cannot
// tell the two apart.
TEST(RunOptionsTest, NumbersAreTheDigitsTheyStartWith) {
  struct Row {
    const qvex::NChar* text;
    uint32_t value;
  };
  const Row rows[] = {
      {NT("0"), 0},
      {NT("12"), 12},
      {NT("64k"), 64},
      {NT("007"), 7},
      {NT("abc"), 0},
      {NT(""), 0},
      {NT("4294967295"), 4294967295u},
      {NT("4294967296"), 4294967295u},
      {NT("99999999999999999999"), 4294967295u},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseUnsigned32(r.text), r.value) << r.text;
}

// A number must start with a digit: a sign or a blank in front of it is a bad option (usage
// text), as a number without digits is; what follows the digits still does not count.
TEST(RunOptionsTest, ANumberThatDoesNotStartWithADigitIsRefused) {
  struct Row {
    const qvex::NChar* arg;
    ParseOutcome outcome;
    // In bytes, not in the KiB of the argument. This and `ovl` count only in rows that run.
    uint32_t ioUnit;
    uint32_t ovl;
  };
  const Row rows[] = {
      {NT("--io_unit=-4194272"), ParseOutcome::kBadOption, 0, 0},  // once taken as 32 KiB
      {NT("--io_unit=-1"), ParseOutcome::kBadOption, 0, 0},
      {NT("--io_unit=+32"), ParseOutcome::kBadOption, 0, 0},
      {NT("--io_unit= 32"), ParseOutcome::kBadOption, 0, 0},
      {NT("--io_unit=\t32"), ParseOutcome::kBadOption, 0, 0},
      {NT("--io_unit="), ParseOutcome::kBadOption, 0, 0},
      {NT("--ovl=-1"), ParseOutcome::kBadOption, 0, 0},
      {NT("--ovl=+8"), ParseOutcome::kBadOption, 0, 0},
      {NT("--ovl= 8"), ParseOutcome::kBadOption, 0, 0},
      {NT("--io_unit=64k"), ParseOutcome::kRun, 64u << 10, hash::kDefaultOvl},
      {NT("--io_unit=32KB"), ParseOutcome::kRun, 32u << 10, hash::kDefaultOvl},
      {NT("--ovl=3x"), ParseOutcome::kRun, hash::kDefaultIoUnit, 3},
  };
  for (const Row& r : rows) {
    const Parsed p = Parse({r.arg, NT("f")});
    EXPECT_EQ(p.outcome, r.outcome) << r.arg;
    // The zeros in a refused row are fillers: what the settings hold after a bad option is not
    // checked.
    if (r.outcome != ParseOutcome::kRun) continue;
    EXPECT_EQ(p.options.ioUnit, r.ioUnit) << r.arg;
    EXPECT_EQ(p.options.ovl, r.ovl) << r.arg;
  }
}

// Messages repeat the number as typed: what ParseUnsigned32 read, without what surrounds it.
TEST(RunOptionsTest, NumberAsTypedIsTheSpanTheParserReads) {
  struct Row {
    const qvex::NChar* text;
    const qvex::NChar* typed;
  };
  const Row rows[] = {
      {NT("4294967296"), NT("4294967296")},
      {NT("96k"), NT("96")},
      {NT("48KB"), NT("48")},
      {NT("abc"), NT("")},
      {NT(""), NT("")},
  };
  for (const Row& r : rows) {
    const TypedNumber n = NumberAsTyped(r.text);
    // The span points into the text and does not end with a terminator, so it must be read by its
    // length: for "96k" that is two characters, and reading on would take in the "k".
    EXPECT_EQ(std::basic_string<qvex::NChar>(n.start, n.length), r.typed) << r.text;
  }
  // A null text is allowed and gives an empty span.
  EXPECT_EQ(NumberAsTyped(nullptr).length, 0);

  const Parsed p = Parse({NT("--io_unit=4194352"), NT("f")});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun);
  // 4194352 KiB is 48 KiB more than the 4194304 KiB that make 2^32 bytes, so 48 << 10 remains.
  // That is not 0, so the parse accepts it, and only the text kept beside it still tells what was
  // asked for.
  EXPECT_EQ(p.options.ioUnit, 48u << 10);  // the 32-bit unit wrapped
  EXPECT_EQ(std::basic_string<qvex::NChar>(p.options.ioUnitText), NT("4194352"));
}

// What the read-settings check says for each command line; "" when it lets the settings pass.
TEST(RunOptionsTest, ReadSettingsAreRefusedWithWhatWasTyped) {
  struct Row {
    std::initializer_list<const qvex::NChar*> args;
    const qvex::NChar* message;
  };
  const Row rows[] = {
      {{NT("--io_unit=32")}, NT("")},
      {{NT("--io_unit=2097152"), NT("--ovl=1")}, NT("")},
      {{NT("--io_unit=48")}, NT("io_unit=48KB is not 32KB times a power of two\n")},
      {{NT("--io_unit=2097152"), NT("--ovl=2")},
       NT("ovl=2 x io_unit=2097152KB is more than 4GB of read buffers\n")},
      // 4194304 KiB and more do not fit the 32-bit unit: said as typed, never as what the
      // unit wrapped (4194336 would be 32 KiB) or saturated to.
      {{NT("--io_unit=4194336")},
       NT("ovl=8 x io_unit=4194336KB is more than 4GB of read buffers\n")},
      {{NT("--io_unit=4194352"), NT("--ovl=1")},
       NT("ovl=1 x io_unit=4194352KB is more than 4GB of read buffers\n")},
      {{NT("--io_unit=8388640k")},
       NT("ovl=8 x io_unit=8388640KB is more than 4GB of read buffers\n")},
      {{NT("--io_unit=4294967296")},
       NT("ovl=8 x io_unit=4294967296KB is more than 4GB of read buffers\n")},
  };
  for (const Row& r : rows) {
    std::vector<const qvex::NChar*> argv{NT("sumrix")};
    argv.insert(argv.end(), r.args);
    // Without an operand the parse would end in kNoOperand and the settings would never reach the
    // check.
    argv.push_back(NT("f"));
    RunOptions options;
    int first = 0;
    ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &first),
              ParseOutcome::kRun)
        << argv[1];
    // A new reporter for each row, so its text holds this row's message alone.
    hash::test::CapturingReporter console;
    // The check must return true exactly for the rows with an empty message, and the comparison
    // after it makes sure that a passing check also prints nothing.
    EXPECT_EQ(CheckReadSettings(options, console), r.message[0] == 0) << argv[1];
    EXPECT_EQ(console.text, r.message);
  }
  // The exact wrap to 0 stays a bad option (usage text).
  EXPECT_EQ(Parse({NT("--io_unit=8388608"), NT("f")}).outcome, ParseOutcome::kBadOption);
}

}  // namespace
}  // namespace sumrix::app
