/*
 * Checks the life cycle of THasher: Init or construction, Update, Final, and Reset before the next
 * use. Most tests run over every algorithm in kAllAlgos and compare a reused or switched hasher
 * with a fresh one from DigestOf, or with the fixed digests in EmptyDigest. Others cover refused
 * calls, which must return false and leave the output untouched, and how often engines are
 * created. Together they fix the contract that one hasher can serve many messages and algorithms
 * in turn.
 */
#include "hash/digest/hasher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../fixture.h"
#include "hash/digest/digest_engine_evp.h"
#include "hash/digest/digest_engine_xxh.h"

namespace sumrix::hash {
namespace {

// Leaves out none, which computes nothing. An algorithm added here also needs its case in
// EmptyDigest.
constexpr HashAlgo kAllAlgos[] = {HashAlgo::sha1,     HashAlgo::md5,     HashAlgo::sha256,
                                  HashAlgo::xxhash,   HashAlgo::xxh3,    HashAlgo::sha512,
                                  HashAlgo::sha3_256, HashAlgo::sha3_512};

std::string NameOf(HashAlgo algo) {
  std::string name;
  for (const qvex::NChar* c = AlgoName(algo); *c; ++c) name += static_cast<char>(*c);
  return name;
}

// Passes on Update's result, because some tests expect the data to be refused.
bool Feed(THasher& hasher, const std::string& text) {
  return hasher.Update(text.data(), static_cast<uint32_t>(text.size()));
}

// Uses a new hasher for each call, so the result cannot depend on earlier messages and can serve
// as the reference for reused ones.
std::string DigestOf(HashAlgo algo, const std::string& text) {
  THasher hasher(algo);
  EXPECT_TRUE(Feed(hasher, text));
  return test::FinalHex(hasher);
}

// Digests of the empty message, in printed form (xxHash ones canonical, most significant first).
std::string EmptyDigest(HashAlgo algo) {
  switch (algo) {
    case HashAlgo::sha1:
      return "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    case HashAlgo::md5:
      return "d41d8cd98f00b204e9800998ecf8427e";
    case HashAlgo::sha256:
      return "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    case HashAlgo::xxhash:
      return "ef46db3751d8e999";
    case HashAlgo::xxh3:
      return "99aa06d3014798d86001c324468d497f";
    case HashAlgo::sha512:
      return "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e";
    case HashAlgo::sha3_256:
      return "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a";
    case HashAlgo::sha3_512:
      return "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
             "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26";
    default:
      return "";
  }
}

// Reaches the initial state in three ways, by constructor, by Reset after a Final, and by Init
// followed at once by Reset; all must be equivalent.
TEST(HasherTest, FinalWithoutUpdateGivesTheEmptyDigestOnEveryPath) {
  for (HashAlgo algo : kAllAlgos) {
    SCOPED_TRACE(NameOf(algo));
    THasher constructed(algo);
    EXPECT_EQ(constructed.algo(), algo);
    EXPECT_EQ(test::FinalHex(constructed), EmptyDigest(algo));

    ASSERT_TRUE(constructed.Reset());
    EXPECT_EQ(test::FinalHex(constructed), EmptyDigest(algo)) << "after Reset";

    THasher initialised;
    ASSERT_TRUE(initialised.Init(algo));
    ASSERT_TRUE(initialised.Reset()) << "Reset right after Init";
    EXPECT_EQ(test::FinalHex(initialised), EmptyDigest(algo)) << "after Init";
  }
}

TEST(HasherTest, SecondFinalFailsWithoutWritingUntilReset) {
  for (HashAlgo algo : kAllAlgos) {
    SCOPED_TRACE(NameOf(algo));
    THasher hasher(algo);
    ASSERT_TRUE(Feed(hasher, "abc"));
    const std::string first = test::FinalHex(hasher);

    uint8_t out[kMaxDigestSize];
    // The fill makes any write visible. The whole buffer is compared, so bytes past a short digest
    // count too.
    std::memset(out, 0x5A, sizeof out);
    EXPECT_FALSE(hasher.Final(out));
    for (uint8_t byte : out) ASSERT_EQ(byte, 0x5A) << "a failed Final wrote its output";

    // Feeding a finished computation would corrupt the next result; it must be refused.
    EXPECT_FALSE(Feed(hasher, "more"));

    ASSERT_TRUE(hasher.Reset());
    ASSERT_TRUE(Feed(hasher, "abc"));
    EXPECT_EQ(test::FinalHex(hasher), first) << "a reused hasher must repeat a fresh result";
  }
}

// Data is pending each time the hasher is restarted, and the empty digest proves that none of it
// survived. The second half matters because Init with the unchanged algorithm must still start
// afresh.
TEST(HasherTest, ResetAndReInitDiscardWhatWasFed) {
  for (HashAlgo algo : kAllAlgos) {
    SCOPED_TRACE(NameOf(algo));
    THasher hasher(algo);
    ASSERT_TRUE(Feed(hasher, "left over"));
    ASSERT_TRUE(hasher.Reset());
    EXPECT_EQ(test::FinalHex(hasher), EmptyDigest(algo)) << "Reset after Update";

    ASSERT_TRUE(hasher.Reset());
    ASSERT_TRUE(Feed(hasher, "left over"));
    ASSERT_TRUE(hasher.Init(algo));
    EXPECT_EQ(test::FinalHex(hasher), EmptyDigest(algo)) << "Init of the same algorithm";
  }
}

TEST(HasherTest, ZeroLengthUpdatesChangeNothing) {
  const std::string abc = "abc";
  for (HashAlgo algo : kAllAlgos) {
    SCOPED_TRACE(NameOf(algo));
    THasher empty(algo);
    EXPECT_TRUE(empty.Update(nullptr, 0));
    EXPECT_TRUE(empty.Update(abc.data(), 0));
    EXPECT_EQ(test::FinalHex(empty), EmptyDigest(algo));

    // Feeds "a" and "bc" with empty updates between and after them, one with a null pointer and
    // one with a pointer to the end of the text.
    THasher split(algo);
    EXPECT_TRUE(split.Update(abc.data(), 1));
    EXPECT_TRUE(split.Update(nullptr, 0));
    EXPECT_TRUE(split.Update(abc.data() + 1, 2));
    EXPECT_TRUE(split.Update(abc.data() + 3, 0));
    EXPECT_EQ(test::FinalHex(split), DigestOf(algo, abc));
  }
}

// Every change of algorithm, on a hasher with data pending, must give the new algorithm's
// digest: the old context (SHA3-256's rate and output length, an xxHash state) must not leak.
TEST(HasherTest, SwitchingAlgorithmsGivesTheNewAlgorithmsDigest) {
  // Eight algorithms give 64 ordered pairs, including each one switched to itself.
  for (HashAlgo from : kAllAlgos) {
    for (HashAlgo to : kAllAlgos) {
      SCOPED_TRACE(NameOf(from) + " -> " + NameOf(to));
      THasher hasher(from);
      ASSERT_TRUE(Feed(hasher, "pending data of the old algorithm"));
      ASSERT_TRUE(hasher.Init(to));
      EXPECT_EQ(hasher.algo(), to);
      ASSERT_TRUE(Feed(hasher, "abc"));
      EXPECT_EQ(test::FinalHex(hasher), DigestOf(to, "abc"));
    }
  }
}

// A list may switch algorithms file by file: each algorithm's context is made once and kept.
TEST(HasherTest, SwitchingBackAndForthMakesEachContextOnce) {
  const HashAlgo algos[] = {HashAlgo::md5, HashAlgo::sha256, HashAlgo::xxh3};
  std::vector<std::string> expected;
  // Computed before the counting factory is installed, so that the hashers inside DigestOf do not
  // add to created.
  for (HashAlgo algo : algos) expected.push_back(DigestOf(algo, "abc"));

  int created = 0;
  testing::SetEngineFactory([&created](HashAlgo algo) {
    ++created;
    return algo == HashAlgo::xxh3 ? CreateXxhEngine(algo) : CreateEvpEngine(algo);
  });
  THasher hasher;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < std::size(algos); ++i) {
      ASSERT_TRUE(hasher.Init(algos[i]));
      ASSERT_TRUE(Feed(hasher, "abc"));
      EXPECT_EQ(test::FinalHex(hasher), expected[i]);
    }
  }
  // The factory holds a reference to the local created, so it must be removed before this test
  // returns.
  testing::SetEngineFactory(nullptr);
  // Three rounds over three algorithms make nine Init calls, but only the first round may create
  // engines.
  EXPECT_EQ(created, 3);
}

// Covers a hasher that never had an algorithm and one that loses a valid algorithm while data is
// pending. Even an empty update must fail without an algorithm, unlike in
// ZeroLengthUpdatesChangeNothing.
TEST(HasherTest, NoneAndUnknownAlgorithmsFailEveryOperation) {
  uint8_t out[kMaxDigestSize];
  std::memset(out, 0x5A, sizeof out);

  THasher hasher;
  EXPECT_EQ(hasher.algo(), HashAlgo::none);
  EXPECT_FALSE(hasher.Init(HashAlgo::none));
  EXPECT_FALSE(Feed(hasher, "abc"));
  EXPECT_FALSE(hasher.Update(nullptr, 0));
  EXPECT_FALSE(hasher.Reset());
  EXPECT_FALSE(hasher.Final(out));

  // An out-of-range value stays recorded, as the owner set it, but computes nothing.
  const auto unknown = static_cast<HashAlgo>(9);
  ASSERT_TRUE(hasher.Init(HashAlgo::sha256));
  ASSERT_TRUE(Feed(hasher, "abc"));
  EXPECT_FALSE(hasher.Init(unknown));
  EXPECT_EQ(hasher.algo(), unknown);
  EXPECT_FALSE(Feed(hasher, "abc"));
  EXPECT_FALSE(hasher.Final(out));
  // The buffer is not refilled in between, so this one check covers both failed Final calls.
  for (uint8_t byte : out) ASSERT_EQ(byte, 0x5A);

  // The object stays usable afterwards.
  ASSERT_TRUE(hasher.Init(HashAlgo::sha256));
  // The empty digest also shows that the "abc" fed before the failed Init is gone.
  EXPECT_EQ(test::FinalHex(hasher), EmptyDigest(HashAlgo::sha256));
}

TEST(HasherTest, Sha256OfOneMillionAs) {
  const std::string expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  const std::vector<char> million(1000000, 'a');

  THasher hasher(HashAlgo::sha256);
  ASSERT_TRUE(hasher.Update(million.data(), static_cast<uint32_t>(million.size())));
  EXPECT_EQ(test::FinalHex(hasher), expected) << "one call";

  // Pieces that straddle the 64-byte block boundary at every offset.
  ASSERT_TRUE(hasher.Reset());
  size_t done = 0;
  // Piece sizes run from 1 to 997 and start over, since 997 % 997 + 1 is 1. Two full cycles feed
  // 995006 bytes; the third gets to size 100, which is cut to the 44 bytes still left.
  for (uint32_t piece = 1; done < million.size(); piece = piece % 997 + 1) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, million.size() - done));
    ASSERT_TRUE(hasher.Update(million.data() + done, n));
    done += n;
  }
  EXPECT_EQ(test::FinalHex(hasher), expected) << "in pieces";
}

}  // namespace
}  // namespace sumrix::hash
