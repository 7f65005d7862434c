// Digest list lines as check mode reads them and as --format writes them, and lists read line by
// line.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../hash/fixture.h"
#include "app/list_format.h"
#include "app/list_reader.h"
#include "qvex/input_stream.h"

namespace sumrix::app {
namespace {

using hash::HashAlgo;
using Kind = ListLine::Kind;

// Only the length of these digests matters to the parser, so one repeated hex digit will do. Two
// algorithms can share a length: kMd5 also serves as an xxh3 digest and kSha256 as a sha3_256 one.
const std::string kMd5(32, 'a');
const std::string kSha1(40, 'b');
const std::string kSha256(64, 'c');
const std::string kXxh64(16, 'd');

// One input line and what the parser must make of it. `given` is the algorithm passed in by the
// caller, `algo` the one expected back. Rows that are neither entries nor headers leave the fields
// after `kind` empty, and those are not compared.
struct ParseRow {
  std::string line;
  HashAlgo given;
  Kind kind;
  HashAlgo algo;
  std::string name;
  bool underHeader;
};

TEST(ListFormatTest, EachKindOfLineIsReadAsItsFormatSaysIt) {
  // Two rows show where a name begins and ends. After a SHA-1 digest, two of three spaces are the
  // separator and the third belongs to the name, giving " three". In "MD5 (x) = (y) = ..." the
  // last ") = " ends the name, giving "x) = (y".
  const ParseRow rows[] = {
      // The program's own output: results under headers, the rest passed over.
      {"  " + kSha256 + " <sha256>: a b.txt", HashAlgo::none, Kind::kEntry, HashAlgo::sha256,
       "a b.txt", true},
      {"  " + kMd5 + " <xxh3>: x", HashAlgo::sha256, Kind::kEntry, HashAlgo::xxh3, "x", true},
      {"  " + kXxh64 + " <xxhash>: -", HashAlgo::none, Kind::kEntry, HashAlgo::xxhash, "-", true},
      {"  " + kMd5 + " <sha256>: wrong length", HashAlgo::none, Kind::kMalformed, {}, "", false},
      {"  " + kMd5 + " <blake3>: unknown", HashAlgo::none, Kind::kMalformed, {}, "", false},
      {"/home/me/data/ :", HashAlgo::none, Kind::kHeader, {}, "/home/me/data/", false},
      {"/ :", HashAlgo::none, Kind::kHeader, {}, "/", false},
      {"  io_unit=256KB ovl=4", HashAlgo::none, Kind::kSkip, {}, "", false},
      {"Total: 2files, 0.0MiB, 0.0sec, 0.0MiB/s", HashAlgo::none, Kind::kSkip, {}, "", false},
      {"", HashAlgo::none, Kind::kSkip, {}, "", false},
      {"# a comment", HashAlgo::none, Kind::kSkip, {}, "", false},
      // Failure messages of a run are no result lines.
      {"Can't open \"x\" (2)", HashAlgo::none, Kind::kMalformed, {}, "", false},
      {"\"/data/*\" not found", HashAlgo::none, Kind::kMalformed, {}, "", false},
      // GNU lines: the algorithm from the length where only one has it, else from the word.
      {kSha1 + "  name", HashAlgo::none, Kind::kEntry, HashAlgo::sha1, "name", false},
      {kXxh64 + " *bin", HashAlgo::none, Kind::kEntry, HashAlgo::xxhash, "bin", false},
      {kSha256 + "  f", HashAlgo::none, Kind::kAmbiguous, HashAlgo::sha256, "f", false},
      {kMd5 + "  f", HashAlgo::none, Kind::kAmbiguous, HashAlgo::md5, "f", false},
      {kSha256 + "  f", HashAlgo::sha3_256, Kind::kEntry, HashAlgo::sha3_256, "f", false},
      {kSha256 + "  f", HashAlgo::md5, Kind::kMalformed, {}, "", false},
      {"  " + kSha1 + "  lead", HashAlgo::none, Kind::kEntry, HashAlgo::sha1, "lead", false},
      {kSha1 + "  ", HashAlgo::none, Kind::kMalformed, {}, "", false},
      {kSha1 + " one", HashAlgo::none, Kind::kMalformed, {}, "", false},
      {kSha1 + "   three", HashAlgo::none, Kind::kEntry, HashAlgo::sha1, " three", false},
      {std::string(39, 'b') + "  odd", HashAlgo::none, Kind::kMalformed, {}, "", false},
      // BSD lines: the tag names the algorithm, whatever word was given.
      {"SHA256 (a) = " + kSha256, HashAlgo::md5, Kind::kEntry, HashAlgo::sha256, "a", false},
      {"SHA3-256 (a) = " + kSha256, HashAlgo::none, Kind::kEntry, HashAlgo::sha3_256, "a", false},
      {"XXH128 (a) = " + kMd5, HashAlgo::none, Kind::kEntry, HashAlgo::xxh3, "a", false},
      {"XXH64 (a) = " + kXxh64, HashAlgo::none, Kind::kEntry, HashAlgo::xxhash, "a", false},
      {"MD5 (x) = (y) = " + kMd5, HashAlgo::none, Kind::kEntry, HashAlgo::md5, "x) = (y", false},
      {"SHA1 (a) = " + kMd5, HashAlgo::none, Kind::kMalformed, {}, "", false},
      {"XXH3 (a) = " + kXxh64, HashAlgo::none, Kind::kMalformed, {}, "", false},
      {"SHA256 () = " + kSha256, HashAlgo::none, Kind::kMalformed, {}, "", false},
      {"MD5   (padded) = " + kMd5, HashAlgo::none, Kind::kEntry, HashAlgo::md5, "padded", false},
      {"MD5(close) = " + kMd5, HashAlgo::none, Kind::kMalformed, {}, "", false},
      // Escaped lines: the GNU escapes and the program's own.
      {"\\" + kSha1 + "  a\\nb\\\\c\\rd", HashAlgo::none, Kind::kEntry, HashAlgo::sha1,
       "a\nb\\c\rd", false},
      {"\\SHA1 (a\\\\b) = " + kSha1, HashAlgo::none, Kind::kEntry, HashAlgo::sha1, "a\\b", false},
      {"\\  " + kMd5 + " <md5>: t\\tab\\x1b", HashAlgo::none, Kind::kEntry, HashAlgo::md5,
       "t\tab\x1b", true},
      {"\\/dir\\nname/ :", HashAlgo::none, Kind::kHeader, {}, "/dir\nname/", false},
      {"\\" + kSha1 + "  bad\\q", HashAlgo::none, Kind::kMalformed, {}, "", false},
  };
  for (const ParseRow& r : rows) {
    SCOPED_TRACE(r.line);
    const ListLine got = ParseListLine(r.line, true, r.given, '/');
    // A wrong kind ends the whole test, so later rows are not tried; the trace above names the
    // line that failed.
    ASSERT_EQ(got.kind, r.kind);
    // An ambiguous line still yields a name and a first candidate algorithm, so it is compared
    // like an entry.
    if (r.kind == Kind::kEntry || r.kind == Kind::kAmbiguous) {
      EXPECT_EQ(got.algo, r.algo);
      EXPECT_EQ(got.name, r.name);
      EXPECT_EQ(got.underHeader, r.underHeader);
    }
    if (r.kind == Kind::kHeader) {
      EXPECT_EQ(got.name, r.name);
    }
  }
}

// Cases that need a field or an argument the table above does not vary: the digest text, the
// second candidate, escapes turned off and the Windows separator.
TEST(ListFormatTest, DetailsOfReading) {
  // Digests compare in lower case; upper case is read too.
  ListLine line = ParseListLine("ABCDEF0123456789  f", true, HashAlgo::none, '/');
  ASSERT_EQ(line.kind, Kind::kEntry);
  EXPECT_EQ(line.hex, "abcdef0123456789");
  // The other algorithm of an ambiguous length is named too.
  line = ParseListLine(std::string(128, '0') + "  f", true, HashAlgo::none, '/');
  ASSERT_EQ(line.kind, Kind::kAmbiguous);
  EXPECT_EQ(line.algo, HashAlgo::sha512);
  EXPECT_EQ(line.other, HashAlgo::sha3_512);
  // NUL-ended lists have no escapes: a leading backslash belongs to the line.
  line = ParseListLine("\\" + kSha1 + "  a\\nb", false, HashAlgo::none, '/');
  // With escapes off the line starts with a backslash, which is no hex digit, so no digest is
  // found. In the next case the backslash and the n stay two characters of the name.
  EXPECT_EQ(line.kind, Kind::kMalformed);
  line = ParseListLine(kSha1 + "  a\\nb", false, HashAlgo::none, '/');
  EXPECT_EQ(line.name, "a\\nb");
  // Windows headers end in a backslash; their "\\?\" start is no escape.
  line = ParseListLine("\\\\?\\C:\\data\\ :", true, HashAlgo::none, '\\');
  ASSERT_EQ(line.kind, Kind::kHeader);
  EXPECT_EQ(line.name, "\\\\?\\C:\\data\\");
  // A header is known by the separator before " :", so the same Windows directory is no header
  // when the separator is "/".
  EXPECT_EQ(ParseListLine("C:\\data\\ :", true, HashAlgo::none, '/').kind, Kind::kMalformed);
}

TEST(ListFormatTest, UnescapeTakesTheProgramsEscapesOnly) {
  std::string out;
  EXPECT_TRUE(Unescape("a\\\\b\\n\\r\\t\\x41\\xff", &out));
  EXPECT_EQ(out, "a\\b\n\r\tA\xff");
  // In order: a backslash alone, one at the end, an unknown letter, a single hex digit, a first
  // digit that is not hex, and a backslash before a space.
  for (const char* bad : {"\\", "a\\", "\\q", "\\x4", "\\xg0", "\\ :"}) {
    EXPECT_FALSE(Unescape(bad, &out)) << bad;
  }
}

// With `zero` false a line ends in LF, and a name holding a backslash, LF or CR is escaped and the
// line marked by a leading backslash; a tab alone triggers neither. With `zero` true the name is
// written raw and the line ends in NUL.
TEST(ListFormatTest, LinesAreWrittenAsTheGnuAndBsdToolsWriteThem) {
  struct Row {
    const qvex::NChar* name;
    bool zero;
    const qvex::NChar* gnu;
    const qvex::NChar* bsd;
  };
  const Row rows[] = {
      {NT("data/a b"), false, NT("0f  data/a b\n"), NT("SHA1 (data/a b) = 0f\n")},
      {NT("a\nb"), false, NT("\\0f  a\\nb\n"), NT("\\SHA1 (a\\nb) = 0f\n")},
      {NT("c\\d\re"), false, NT("\\0f  c\\\\d\\re\n"), NT("\\SHA1 (c\\\\d\\re) = 0f\n")},
      {NT("tab\there"), false, NT("0f  tab\there\n"), NT("SHA1 (tab\there) = 0f\n")},
      {NT("*star"), false, NT("0f  *star\n"), NT("SHA1 (*star) = 0f\n")},
      {NT("a\nb"), true, NT("0f  a\nb"), NT("SHA1 (a\nb) = 0f")},
  };
  for (const Row& r : rows) {
    NString gnu, bsd;
    AppendGnuLine(gnu, NT("0f"), r.name, r.zero);
    AppendBsdLine(bsd, NT("0f"), HashAlgo::sha1, r.name, r.zero);
    NString wantGnu(r.gnu), wantBsd(r.bsd);
    // The expected texts are read as NUL-ended strings and so cannot carry the final NUL
    // themselves; it is appended here.
    if (r.zero) {
      wantGnu += qvex::NChar{0};
      wantBsd += qvex::NChar{0};
    }
    EXPECT_EQ(gnu, wantGnu);
    EXPECT_EQ(bsd, wantBsd);
  }
  const struct {
    HashAlgo algo;
    const char* tag;
  } tags[] = {{HashAlgo::md5, "MD5"},           {HashAlgo::sha1, "SHA1"},
              {HashAlgo::sha256, "SHA256"},     {HashAlgo::sha512, "SHA512"},
              {HashAlgo::sha3_256, "SHA3-256"}, {HashAlgo::sha3_512, "SHA3-512"},
              {HashAlgo::xxhash, "XXH64"},      {HashAlgo::xxh3, "XXH128"}};
  // The tag for xxh3 is "XXH128", the same one the parser reads back as xxh3 in the first test.
  for (const auto& t : tags) EXPECT_STREQ(BsdTag(t.algo), t.tag);
}

// The prefix is what goes before a file's name to give its path: a directory gets one separator,
// not a second if it has one, and a file or pattern is cut after its last separator. "C:" is a
// drive only on Windows, where it gets no separator; elsewhere it is a plain name and becomes
// "C:/".
TEST(ListFormatTest, OperandPrefixIsTheOperandAsTyped) {
  struct Row {
    const qvex::NChar* operand;
    bool directory;
    const qvex::NChar* posix;
    const qvex::NChar* windows;
  };
  const Row rows[] = {
      {NT("data"), true, NT("data/"), NT("data\\")},
      {NT("data/"), true, NT("data/"), NT("data\\")},
      {NT("."), true, NT("./"), NT(".\\")},
      {NT("/"), true, NT("/"), NT("\\")},
      {NT("data/sub/a.txt"), false, NT("data/sub/"), NT("data\\sub\\")},
      {NT("a.txt"), false, NT(""), NT("")},
      {NT("w/*.txt"), false, NT("w/"), NT("w\\")},
      {NT("C:"), true, NT("C:/"), NT("C:")},
      {NT("C:a.txt"), false, NT(""), NT("C:")},
      {NT("C:\\x\\a.txt"), false, NT(""), NT("C:\\x\\")},
  };
  for (const Row& r : rows) {
    // Each build checks only the column of its own platform.
    const qvex::NChar* want = qvex::kPathSep == NT('/') ? r.posix : r.windows;
    EXPECT_EQ(OperandPrefix(r.operand, r.directory), want);
  }
}

// A list on disk, read back line by line.
class ListReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = hash::test::MakeTempDir("sumrix-list-");
    // A fatal failure here keeps the test body from running, so no list is written to a path
    // without its directory.
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + qvex::kPathSep + NT("list");
  }
  void TearDown() override {
    // Errors go to `ec` and are ignored, so a directory that cannot be removed does not fail the
    // test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::vector<std::string> ReadAll(const std::string& bytes, char delimiter,
                                   std::vector<bool>* tooLong = nullptr) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading. Binary mode keeps Windows from turning LF into CR LF.
    std::ofstream(std::filesystem::path(path_), std::ios::binary) << bytes;
    const qvex::FileHandle file = qvex::OpenSequential(path_.c_str());
    // The ASSERT macros need a function returning void, so this one can only note the failure and
    // go on.
    EXPECT_NE(file, qvex::kInvalidFile);
    ListReader reader(file, delimiter);
    std::vector<std::string> lines;
    std::string_view line;
    bool longLine = false;
    while (reader.Next(&line, &longLine)) {
      // The view owns no bytes, so the line is copied to outlive the reader.
      lines.emplace_back(line);
      if (tooLong) tooLong->push_back(longLine);
    }
    // Asked after the loop, so that a read error which ended it early is not taken for the end of
    // the list.
    EXPECT_EQ(reader.Failed(), 0);
    qvex::CloseFile(file);
    return lines;
  }
  NString dir_, path_;
};

// A CR is dropped only right before the LF: "c\rd" keeps its own. An empty line in the middle
// counts as a line, while the end of the last line starts no further one.
TEST_F(ListReaderTest, LinesEndWithLfOrCrLfAndTheLastNeedsNoEnd) {
  EXPECT_EQ(ReadAll("a\r\nb\n\nc\rd\nlast", '\n'),
            (std::vector<std::string>{"a", "b", "", "c\rd", "last"}));
  // The explicit length 7 keeps the NULs inside the text; without it the string would stop after
  // "a\nb". With NUL as the delimiter, LF and CR are ordinary bytes.
  EXPECT_EQ(ReadAll(std::string("a\nb\0c\r\0", 7), '\0'),
            (std::vector<std::string>{"a\nb", "c\r"}));
  EXPECT_TRUE(ReadAll("", '\n').empty());
}

TEST_F(ListReaderTest, LinesAcrossReadsAndOverTheLimit) {
  // A line that spans several reads comes whole; one past the limit comes cut, marked, and
  // the next line after it is read as usual.
  const std::string spanning(200 * 1024, 'x');
  // This line passes the limit by 70 KiB. That rest must be read and dropped, or it would come
  // back as a line of its own and the count below would not be 3.
  const std::string huge(kMaxListLine + 70 * 1024, 'y');
  std::vector<bool> tooLong;
  const auto lines = ReadAll(spanning + "\n" + huge + "\nnext\n", '\n', &tooLong);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], spanning);
  EXPECT_EQ(lines[1].size(), kMaxListLine);
  EXPECT_EQ(lines[2], "next");
  EXPECT_EQ(tooLong, (std::vector<bool>{false, true, false}));
}

}  // namespace
}  // namespace sumrix::app
