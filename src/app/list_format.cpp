// Digest list lines: the GNU and BSD forms written, and every form read back.
#include "app/list_format.h"

#include <cstdint>

#include "qvex/text/utf.h"

namespace sumrix::app {

using hash::HashAlgo;
using qvex::NChar;

namespace {

// The algorithms as lists spell them: the program's own name, and the BSD tag.
struct AlgoSpelling {
  HashAlgo algo;
  const char* name;
  const char* tag;
};
constexpr AlgoSpelling kSpellings[] = {
    {HashAlgo::xxh3, "xxh3", "XXH128"},
    {HashAlgo::xxhash, "xxhash", "XXH64"},
    {HashAlgo::md5, "md5", "MD5"},
    {HashAlgo::sha1, "sha1", "SHA1"},
    {HashAlgo::sha256, "sha256", "SHA256"},
    {HashAlgo::sha512, "sha512", "SHA512"},
    {HashAlgo::sha3_256, "sha3_256", "SHA3-256"},
    {HashAlgo::sha3_512, "sha3_512", "SHA3-512"},
};

HashAlgo AlgoByName(std::string_view name) {
  for (const AlgoSpelling& s : kSpellings) {
    if (name == s.name) return s.algo;
  }
  return HashAlgo::none;
}

HashAlgo AlgoByTag(std::string_view tag) {
  for (const AlgoSpelling& s : kSpellings) {
    if (tag == s.tag) return s.algo;
  }
  return HashAlgo::none;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The end of the run of hex digits that starts at `from`.
size_t HexEnd(std::string_view text, size_t from) {
  while (from < text.size() && IsHex(text[from])) ++from;
  return from;
}

std::string Lower(std::string_view hex) {
  std::string out(hex);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool FitsDigest(HashAlgo algo, size_t hexLength) {
  return algo != HashAlgo::none && hexLength == 2 * size_t{hash::DigestSize(algo)};
}

ListLine Entry(HashAlgo algo, std::string_view hex, std::string_view name, bool underHeader) {
  ListLine out;
  out.kind = ListLine::Kind::kEntry;
  out.algo = algo;
  out.hex = Lower(hex);
  out.name = std::string(name);
  out.underHeader = underHeader;
  return out;
}

ListLine Kinded(ListLine::Kind kind) {
  ListLine out;
  out.kind = kind;
  return out;
}

// "  HEX <algo>: NAME", the program's own result line; kMalformed when it is none.
ListLine ParseOwnResult(std::string_view text) {
  const size_t hexEnd = HexEnd(text, 2);
  if (hexEnd == 2 || text.compare(hexEnd, 2, " <") != 0) return Kinded(ListLine::Kind::kMalformed);
  const size_t close = text.find(">: ", hexEnd + 2);
  if (close == std::string_view::npos || close + 3 >= text.size()) {
    return Kinded(ListLine::Kind::kMalformed);
  }
  const HashAlgo algo = AlgoByName(text.substr(hexEnd + 2, close - hexEnd - 2));
  if (!FitsDigest(algo, hexEnd - 2)) return Kinded(ListLine::Kind::kMalformed);
  return Entry(algo, text.substr(2, hexEnd - 2), text.substr(close + 3), true);
}

// "HEX  NAME" or "HEX *NAME" after `from`.
ListLine ParseGnu(std::string_view text, size_t from, HashAlgo given) {
  const size_t hexEnd = HexEnd(text, from);
  const size_t length = hexEnd - from;
  if (length == 0 || hexEnd + 2 >= text.size() || text[hexEnd] != ' ' ||
      (text[hexEnd + 1] != ' ' && text[hexEnd + 1] != '*')) {
    return Kinded(ListLine::Kind::kMalformed);
  }
  const std::string_view hex = text.substr(from, length);
  const std::string_view name = text.substr(hexEnd + 2);
  if (given != HashAlgo::none) {
    return FitsDigest(given, length) ? Entry(given, hex, name, false)
                                     : Kinded(ListLine::Kind::kMalformed);
  }
  // Lengths that one algorithm alone has; the others need the algorithm's word.
  const struct {
    size_t length;
    HashAlgo algo, other;
  } kByLength[] = {
      {16, HashAlgo::xxhash, HashAlgo::none},      {40, HashAlgo::sha1, HashAlgo::none},
      {32, HashAlgo::md5, HashAlgo::xxh3},         {64, HashAlgo::sha256, HashAlgo::sha3_256},
      {128, HashAlgo::sha512, HashAlgo::sha3_512},
  };
  for (const auto& row : kByLength) {
    if (row.length != length) continue;
    ListLine out = Entry(row.algo, hex, name, false);
    if (row.other != HashAlgo::none) {
      out.kind = ListLine::Kind::kAmbiguous;
      out.other = row.other;
    }
    return out;
  }
  return Kinded(ListLine::Kind::kMalformed);
}

// "TAG (NAME) = HEX" after `from`; the tag may be padded with more blanks (rhash aligns its tags
// so). The name may hold ") = " itself: the hex follows the last.
ListLine ParseBsd(std::string_view text, size_t from) {
  size_t tagEnd = from;
  while (tagEnd < text.size() && text[tagEnd] != ' ' && text[tagEnd] != '(') ++tagEnd;
  size_t open = tagEnd;
  while (open < text.size() && text[open] == ' ') ++open;
  const size_t close = text.rfind(") = ");
  if (open == tagEnd || open >= text.size() || text[open] != '(' ||
      close == std::string_view::npos || close < open + 2) {
    return Kinded(ListLine::Kind::kMalformed);
  }
  const HashAlgo algo = AlgoByTag(text.substr(from, tagEnd - from));
  const std::string_view hex = text.substr(close + 4);
  if (HexEnd(hex, 0) != hex.size() || !FitsDigest(algo, hex.size())) {
    return Kinded(ListLine::Kind::kMalformed);
  }
  return Entry(algo, hex, text.substr(open + 1, close - open - 1), false);
}

// True when a name must be written escaped in a GNU or BSD line. Where the backslash separates
// paths (Windows) it is one in no name, and the tools there read it as it is.
bool NeedsGnuEscape(const NChar* name) {
  for (; *name; ++name) {
    if (*name == NT('\n') || *name == NT('\r')) return true;
    if (*name == NT('\\') && qvex::kPathSep != NT('\\')) return true;
  }
  return false;
}

void AppendName(NString& out, const NChar* name, bool escaped) {
  if (!escaped) {
    out += name;
    return;
  }
  for (; *name; ++name) {
    if (*name == NT('\\')) {
      out += NT("\\\\");
    } else if (*name == NT('\n')) {
      out += NT("\\n");
    } else if (*name == NT('\r')) {
      out += NT("\\r");
    } else {
      out += *name;
    }
  }
}

void AppendAscii(NString& out, const char* text) {
  for (; *text; ++text) out += static_cast<NChar>(*text);
}

constexpr bool kWindowsPaths = qvex::kPathSep == NT('\\');

// `bytes` in the character type C: as they are for a narrow type, UTF-16 for a wide one.
template <class C>
std::basic_string<C> FromUtf8(const std::string& bytes) {
  if constexpr (sizeof(C) == 1) {
    return std::basic_string<C>(bytes.begin(), bytes.end());
  } else {
    const int32_t needed = qvex::Utf8ToUtf16(bytes.c_str(), static_cast<C*>(nullptr), 0);
    if (needed <= 0) return std::basic_string<C>();
    std::basic_string<C> out(static_cast<size_t>(needed), C{0});
    qvex::Utf8ToUtf16(bytes.c_str(), out.data(), needed);
    out.resize(static_cast<size_t>(needed) - 1);
    return out;
  }
}

}  // namespace

const char* BsdTag(HashAlgo algo) {
  for (const AlgoSpelling& s : kSpellings) {
    if (s.algo == algo) return s.tag;
  }
  return nullptr;
}

void AppendGnuLine(NString& out, const NChar* hex, const NChar* name, bool zero) {
  const bool escaped = !zero && NeedsGnuEscape(name);
  if (escaped) out += NT('\\');
  out += hex;
  out += NT("  ");
  AppendName(out, name, escaped);
  out += zero ? NT('\0') : NT('\n');
}

void AppendBsdLine(NString& out, const NChar* hex, HashAlgo algo, const NChar* name, bool zero) {
  const bool escaped = !zero && NeedsGnuEscape(name);
  if (escaped) out += NT('\\');
  const char* tag = BsdTag(algo);
  AppendAscii(out, tag != nullptr ? tag : "NONE");
  out += NT(" (");
  AppendName(out, name, escaped);
  out += NT(") = ");
  out += hex;
  out += zero ? NT('\0') : NT('\n');
}

NString OperandPrefix(const NChar* operand, bool isDirectory) {
  NString s(operand);
  const auto isSeparator = [](NChar c) { return c == qvex::kPathSep || c == NT('/'); };
  // A drive with no path ("C:") names that drive's current directory: a separator after it
  // would name its root instead.
  const bool bareDrive = kWindowsPaths && s.size() == 2 && s[1] == NT(':');
  if (kWindowsPaths) {
    for (NChar& c : s) {
      if (c == NT('/')) c = qvex::kPathSep;
    }
  }
  if (isDirectory) {
    if (!s.empty() && !isSeparator(s.back()) && !bareDrive) s += qvex::kPathSep;
    return s;
  }
  size_t keep = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (isSeparator(s[i])) keep = i + 1;
  }
  if (keep == 0 && kWindowsPaths && s.size() >= 2 && s[1] == NT(':')) keep = 2;
  s.resize(keep);
  return s;
}

bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        *out += '\\';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      case 'x': {
        if (i + 2 >= text.size()) return false;
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        *out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

ListLine ParseListLine(std::string_view line, bool escapes, HashAlgo given, char separator) {
  // Comments and empty lines are no lines of a list, as the GNU tools read them.
  if (line.empty() || line[0] == '#') return Kinded(ListLine::Kind::kSkip);
  std::string unescaped;
  std::string_view text = line;
  if (escapes && line[0] == '\\' && Unescape(line.substr(1), &unescaped)) text = unescaped;

  if (text.starts_with("  ")) {
    if (text.starts_with("  io_unit=")) return Kinded(ListLine::Kind::kSkip);
    ListLine own = ParseOwnResult(text);
    if (own.kind != ListLine::Kind::kMalformed) return own;
  }
  if (text.starts_with("Total: ")) return Kinded(ListLine::Kind::kSkip);

  size_t from = 0;
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
  ListLine gnu = ParseGnu(text, from, given);
  if (gnu.kind != ListLine::Kind::kMalformed) return gnu;
  ListLine bsd = ParseBsd(text, from);
  if (bsd.kind != ListLine::Kind::kMalformed) return bsd;

  // "DIR/ :": the directory of the own result lines that follow.
  if (text.size() >= 3 && text.ends_with(" :") && text[text.size() - 3] == separator) {
    ListLine header = Kinded(ListLine::Kind::kHeader);
    header.name = std::string(text.substr(0, text.size() - 2));
    return header;
  }
  return Kinded(ListLine::Kind::kMalformed);
}

NString NativeName(const std::string& bytes) {
  return FromUtf8<NChar>(bytes);
}

}  // namespace sumrix::app
