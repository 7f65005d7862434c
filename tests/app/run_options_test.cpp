// The option grammar: the table's order, prefixes, numbers and the end of the options.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "app/run_options.h"

namespace sumrix::app {
namespace {

using hash::HashAlgo;

struct Parsed {
  ParseOutcome outcome;
  RunOptions options;
  int firstOperand = -1;
};

Parsed Parse(std::initializer_list<const char*> args) {
  std::vector<const char*> argv{"sumrix"};
  argv.insert(argv.end(), args);
  Parsed p;
  p.outcome = ParseOptions(static_cast<int>(argv.size()), argv.data(), &p.options, &p.firstOperand);
  return p;
}

TEST(RunOptionsTest, OutcomeOfEachKindOfCommandLine) {
  struct Row {
    std::initializer_list<const char*> args;
    ParseOutcome outcome;
  };
  const Row rows[] = {
      {{"file"}, ParseOutcome::kRun},
      {{"--recur", "dir"}, ParseOutcome::kRun},
      {{"/-recur", "dir"}, ParseOutcome::kRun},
      {{"-recur", "dir"}, ParseOutcome::kBadOption},
      {{"--recu", "dir"}, ParseOutcome::kBadOption},
      {{"--version"}, ParseOutcome::kVersion},
      {{"--vers", "x"}, ParseOutcome::kVersion},
      {{"--ve", "x"}, ParseOutcome::kBadOption},
      {{"--self"}, ParseOutcome::kSelf},
      {{"--selfish"}, ParseOutcome::kSelf},
      {{"--xxhash", "x"}, ParseOutcome::kBadOption},
      {{"--MD5", "x"}, ParseOutcome::kBadOption},
      {{"--sha256x", "x"}, ParseOutcome::kBadOption},
      {{"--io_unit=0", "x"}, ParseOutcome::kBadOption},
      {{"--io_unit=abc", "x"}, ParseOutcome::kBadOption},
      {{"--io_unit=4194304", "x"}, ParseOutcome::kBadOption},  // shifts out of 32 bits
      {{"--ovl=0", "x"}, ParseOutcome::kBadOption},
      {{"--bogus", "--ver"}, ParseOutcome::kBadOption},
      {{"--ver", "--bogus"}, ParseOutcome::kVersion},
      {{"--recur"}, ParseOutcome::kNoOperand},
      {{"--"}, ParseOutcome::kNoOperand},
      {{"-", "x"}, ParseOutcome::kBadOption},
      {{"--", "-x"}, ParseOutcome::kRun},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Parse(r.args).outcome, r.outcome) << *r.args.begin();
  }
}

TEST(RunOptionsTest, SlashStartsAnOptionOnlyWhereItIsNoPathRoot) {
  const Parsed p = Parse({"/recur", "dir"});
  if (qvex::kPathSep == '/') {
    ASSERT_EQ(p.outcome, ParseOutcome::kRun);  // an absolute path
    EXPECT_EQ(p.firstOperand, 1);
  } else {
    EXPECT_EQ(p.outcome, ParseOutcome::kBadOption);
  }
  EXPECT_EQ(Parse({"/verb", "x"}).options.verbose, false);
  EXPECT_EQ(Parse({"/-verb", "x"}).options.verbose, true);
}

TEST(RunOptionsTest, SettingsAndTheFirstOperand) {
  Parsed p = Parse({"--non_stop", "--recursive", "--use_cache", "--verbose", "--io_unit=64k",
                    "--ovl=3", "--md5", "--sha3_512", "f", "--recur"});
  ASSERT_EQ(p.outcome, ParseOutcome::kRun);
  EXPECT_FALSE(p.options.stopOnFailure);
  EXPECT_TRUE(p.options.recursive);
  EXPECT_TRUE(p.options.useCache);
  EXPECT_TRUE(p.options.verbose);
  EXPECT_EQ(p.options.ioUnit, 65536u);
  EXPECT_EQ(p.options.ovl, 3u);
  EXPECT_EQ(p.options.algo, HashAlgo::sha3_512);  // the last algorithm word wins
  EXPECT_EQ(p.firstOperand, 9);                   // "--recur" after an operand is an operand

  p = Parse({"x"});
  EXPECT_EQ(p.options.algo, HashAlgo::xxh3);
  EXPECT_TRUE(p.options.stopOnFailure);
  EXPECT_EQ(p.options.ioUnit, 1u << 20);
  EXPECT_EQ(p.options.ovl, 8u);

  p = Parse({"--", "--", "x"});
  EXPECT_EQ(p.firstOperand, 2);

  const struct {
    const char* word;
    HashAlgo algo;
  } algos[] = {{"--xxh", HashAlgo::xxhash}, {"--xxh3", HashAlgo::xxh3},
               {"--md5", HashAlgo::md5},    {"--sha1", HashAlgo::sha1},
               {"--sha256", HashAlgo::sha256}, {"--sha512", HashAlgo::sha512},
               {"--sha3_256", HashAlgo::sha3_256}, {"--sha3_512", HashAlgo::sha3_512}};
  for (const auto& a : algos) EXPECT_EQ(Parse({a.word, "f"}).options.algo, a.algo) << a.word;
}

TEST(RunOptionsTest, NumbersReadLikeTheRuntimeReadsThem) {
  struct Row {
    const char* text;
    uint32_t value;
  };
  const Row rows[] = {
      {"0", 0},          {"12", 12},           {"64k", 64},         {"abc", 0},
      {"", 0},           {" \t7", 7},          {"+9", 9},           {"-1", 4294967295u},
      {"4294967295", 4294967295u}, {"4294967296", 4294967295u}, {"99999999999999999999", 4294967295u},
      {"-4294967296", 4294967295u},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseUnsigned32(r.text), r.value) << r.text;
}

}  // namespace
}  // namespace sumrix::app
