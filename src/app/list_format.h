// The lines of digest lists: the program's own output, the "HEX  NAME" lines of the GNU tools and
// the "TAG (NAME) = HEX" lines of the BSD ones. Writing them (--format, --tag) and reading them
// back (--check). Pure text: no I/O.
//
// Lists are bytes: the names in them are UTF-8 on Windows, the file system's bytes elsewhere.
// A name that holds a backslash, a line feed or a carriage return is written as the GNU tools
// write it: the line starts with a backslash, and "\\", "\n" and "\r" stand for those three.
// On Windows, where the backslash separates the path, it is written as it is.
// A line that starts with a backslash is read with the program's own escapes too ("\t", "\xHH"),
// which take in the GNU ones.
#pragma once

#include <string>
#include <string_view>

#include "hash/digest/hash_algo.h"
#include "qvex/native_text.h"

namespace sumrix::app {

using NString = std::basic_string<qvex::NChar>;

// The tag of `algo` in BSD lines (MD5, SHA1, SHA256, SHA512, SHA3-256, SHA3-512, XXH64 for xxhash,
// XXH128 for xxh3); null for none.
const char* BsdTag(hash::HashAlgo algo);

// Appends the line of one file's digest in the GNU form ("HEX  NAME") or the BSD one
// ("TAG (NAME) = HEX") to `out`, ended by a line feed, or by NUL when `zero` (then the name is
// never escaped).
void AppendGnuLine(NString& out, const qvex::NChar* hex, const qvex::NChar* name, bool zero);
void AppendBsdLine(NString& out, const qvex::NChar* hex, hash::HashAlgo algo,
                   const qvex::NChar* name, bool zero);

// What list lines name a file by, for the operand `operand` as it was typed: what comes before
// the file's path below the operand. A directory gives the operand and a separator; a file or
// a pattern gives the operand up to its last separator. Separators are the platform's own.
NString OperandPrefix(const qvex::NChar* operand, bool isDirectory);

// One line of a list as check mode reads it.
struct ListLine {
  enum class Kind {
    kSkip,       // nothing to check: an empty line, a comment, the total or a verbose line
    kEntry,      // a file to check: `algo`, `hex`, `name`
    kHeader,     // a directory header of the program's own output: `name` is the directory
    kMalformed,  // not a line of any list format
    kAmbiguous,  // a bare digest whose length fits two algorithms: `algo` and `other`
  };
  Kind kind = Kind::kSkip;
  hash::HashAlgo algo = hash::HashAlgo::none;
  hash::HashAlgo other = hash::HashAlgo::none;
  std::string hex;           // lower-case
  std::string name;          // unescaped; for own result lines, relative to the header before them
  bool underHeader = false;  // an own result line: its name joins the last header's directory
};

// Reads `line` (without its line end). `escapes`: a leading backslash may mark an escaped line
// (not in NUL-ended lists). `given`: the algorithm of bare GNU digests, none when no word named
// one. `separator`: the platform's, which ends the directory of a header line.
ListLine ParseListLine(std::string_view line, bool escapes, hash::HashAlgo given, char separator);

// `text` unescaped by the program's escapes ("\\", "\n", "\r", "\t", "\xHH"); false when a
// backslash in it starts none of them.
bool Unescape(std::string_view text, std::string* out);

// A list's name bytes as a native text: UTF-8 made UTF-16 where the native type is wide.
NString NativeName(const std::string& bytes);

}  // namespace sumrix::app
