// Readers of /proc texts for the minidump collector. Crash context: no allocation, no locale.
#include "qvex/crash/minidump/minidump_proc.h"

namespace qvex::crash {

namespace {

// A cursor over one line of text.
struct Scan {
  const char* s;
  const char* end;

  bool AtEnd() const { return s == end; }
  void SkipSpaces() {
    while (s != end && *s == ' ') ++s;
  }
  bool Hex(uint64_t* v) {
    if (end - s > 1 && s[0] == '0' && s[1] == 'x') s += 2;
    const char* from = s;
    uint64_t x = 0;
    for (; s != end; ++s) {
      char c = *s;
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) break;
      x = x << 4 | static_cast<uint64_t>(d);
    }
    *v = x;
    return s != from;
  }
  bool Decimal(uint64_t* v) {
    const char* from = s;
    uint64_t x = 0;
    for (; s != end && *s >= '0' && *s <= '9'; ++s) x = x * 10 + static_cast<uint64_t>(*s - '0');
    *v = x;
    return s != from;
  }
  bool Expect(char c) {
    if (s == end || *s != c) return false;
    ++s;
    return true;
  }
  // Skips one field and the blanks after it.
  void SkipField() {
    while (s != end && *s != ' ') ++s;
    SkipSpaces();
  }
};

}  // namespace

bool NextMapsEntry(const char* text, size_t size, size_t* pos, MapsEntry* e) {
  while (*pos < size) {
    const char* line = text + *pos;
    const char* eol = line;
    while (eol != text + size && *eol != '\n') ++eol;
    *pos = static_cast<size_t>(eol - text) + (eol != text + size ? 1 : 0);

    // "start-end perms offset major:minor inode   path"
    Scan sc{line, eol};
    uint64_t major = 0, minor = 0;
    if (!sc.Hex(&e->start) || !sc.Expect('-') || !sc.Hex(&e->end) || !sc.Expect(' ')) continue;
    if (sc.end - sc.s < 5) continue;
    e->read = sc.s[0] == 'r';
    e->write = sc.s[1] == 'w';
    e->execute = sc.s[2] == 'x';
    e->shared = sc.s[3] == 's';
    sc.s += 4;
    sc.SkipSpaces();
    if (!sc.Hex(&e->offset)) continue;
    sc.SkipSpaces();
    if (!sc.Hex(&major) || !sc.Expect(':') || !sc.Hex(&minor)) continue;
    sc.SkipSpaces();
    if (!sc.Decimal(&e->inode)) continue;
    sc.SkipSpaces();
    e->device = static_cast<uint32_t>(major << 20 | (minor & 0xFFFFF));
    e->path = sc.s;
    e->pathSize = static_cast<uint32_t>(sc.end - sc.s);
    if (e->end > e->start) return true;
  }
  return false;
}

uint32_t CountLines(const char* text, size_t size) {
  uint32_t n = 0;
  for (size_t i = 0; i < size; ++i) n += text[i] == '\n';
  return n;
}

bool ParseStatTimes(const char* text, size_t size, uint64_t* userTicks, uint64_t* kernelTicks,
                    uint64_t* startTicks) {
  // The command name in parentheses may hold blanks and parentheses: fields count from the
  // last closing one. Field 3 (the state) follows it; utime is 14, stime 15, starttime 22.
  const char* close = nullptr;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == ')') close = text + i;
  }
  if (close == nullptr) return false;
  Scan sc{close + 1, text + size};
  sc.SkipSpaces();
  for (int field = 3; field < 14; ++field) sc.SkipField();
  if (!sc.Decimal(userTicks)) return false;
  sc.SkipSpaces();
  if (!sc.Decimal(kernelTicks)) return false;
  sc.SkipSpaces();
  for (int field = 16; field < 22; ++field) sc.SkipField();
  return sc.Decimal(startTicks);
}

bool ParseSyscallRegisters(const char* text, size_t size, uint64_t* sp, uint64_t* pc) {
  // "nr arg1 ... arg6 sp pc" while in a system call, "-1 sp pc" when blocked outside one,
  // "running" otherwise: the last two fields are the ones wanted.
  const char* end = text + size;
  while (end != text && (end[-1] == '\n' || end[-1] == ' ')) --end;
  const char* fields[2] = {};
  const char* p = end;
  for (int i = 1; i >= 0; --i) {
    while (p != text && p[-1] != ' ') --p;
    fields[i] = p;
    if (p == text) break;
    while (p != text && p[-1] == ' ') --p;
  }
  if (fields[0] == nullptr || fields[0] == text) return false;  // fewer than three fields
  Scan a{fields[0], fields[1]}, b{fields[1], end};
  if (!a.Hex(sp) || !b.Hex(pc)) return false;
  return *sp != 0 && *pc != 0;
}

uint64_t ParseBootTime(const char* text, size_t size) {
  static constexpr char kKey[] = "btime ";
  for (size_t i = 0; i + sizeof kKey - 1 <= size; ++i) {
    if ((i == 0 || text[i - 1] == '\n') && text[i] == 'b') {
      size_t k = 0;
      while (k < sizeof kKey - 1 && text[i + k] == kKey[k]) ++k;
      if (k != sizeof kKey - 1) continue;
      Scan sc{text + i + k, text + size};
      uint64_t v = 0;
      return sc.Decimal(&v) ? v : 0;
    }
  }
  return 0;
}

bool ParseKernelRelease(const char* release, uint32_t* major, uint32_t* minor, uint32_t* patch) {
  // Digits at `p` (at least one), saturating at 2^32 - 1; `p` moves past them.
  const auto number = [](const char*& p, uint32_t* value) {
    if (*p < '0' || *p > '9') return false;
    uint64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      if (n <= UINT32_MAX) n = n * 10 + static_cast<uint32_t>(*p - '0');
    }
    *value = n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
    return true;
  };
  *major = *minor = *patch = 0;
  const char* p = release;
  uint32_t a = 0, b = 0, c = 0;
  if (p == nullptr || !number(p, &a) || *p++ != '.' || !number(p, &b)) return false;
  if (*p == '.') number(++p, &c);
  *major = a;
  *minor = b;
  *patch = c;
  return true;
}

}  // namespace qvex::crash
