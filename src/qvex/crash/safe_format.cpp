// The crash path's formatter: a hand-written subset of printf, so that formatting never reaches
// the C runtime (which may lock, allocate or consult the locale) while a crash is handled.
#include "qvex/crash/safe_format.h"

#include <cstddef>

namespace qvex::crash {
namespace {

// Output cursor over the caller's buffer; counts only what it stores.
struct Out {
  char* at;
  int32_t room;  // bytes left for text, the terminator not counted
  int32_t stored = 0;

  void Put(char c) {
    if (stored < room) at[stored++] = c;
  }
  void Repeat(char c, int32_t n) {
    for (; n > 0; --n) Put(c);
  }
};

struct Conversion {
  bool left = false;
  bool zero = false;
  int32_t width = 0;
  int32_t precision = -1;  // -1: none given
};

enum class Length { kInt, kChar, kShort, kLong, kLongLong, kSize, kMax };

// Writes `body` (already converted, `n` bytes) with a sign prefix, padded to the conversion's
// width.
void PutPadded(Out& out, const Conversion& conv, const char* prefix, int32_t prefixLength,
               const char* body, int32_t n, int32_t minDigits) {
  const int32_t digits = n < minDigits ? minDigits : n;
  const int32_t total = prefixLength + digits;
  const int32_t pad = conv.width > total ? conv.width - total : 0;
  // The C rule: '0' pads after the sign, and is ignored with '-' or an explicit precision.
  const bool zeroPad = conv.zero && !conv.left && conv.precision < 0;
  if (!conv.left && !zeroPad) out.Repeat(' ', pad);
  for (int32_t i = 0; i < prefixLength; ++i) out.Put(prefix[i]);
  if (zeroPad) out.Repeat('0', pad);
  out.Repeat('0', digits - n);
  for (int32_t i = 0; i < n; ++i) out.Put(body[i]);
  if (conv.left) out.Repeat(' ', pad);
}

void PutUnsigned(Out& out, const Conversion& conv, uint64_t value, uint32_t base, bool upper,
                 bool negative) {
  const char* digitChars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[24];
  int32_t n = 0;
  while (value != 0) {
    reversed[n++] = digitChars[value % base];
    value /= base;
  }
  char body[24];
  for (int32_t i = 0; i < n; ++i) body[i] = reversed[n - 1 - i];
  // Zero prints as "0" unless the precision is an explicit 0.
  int32_t minDigits = conv.precision >= 0 ? conv.precision : 1;
  if (minDigits > 64) minDigits = 64;
  PutPadded(out, conv, "-", negative ? 1 : 0, body, n, minDigits);
}

void PutText(Out& out, const Conversion& conv, const char* text) {
  if (text == nullptr) text = "(null)";
  int32_t n = 0;
  // Never reads past the precision: "%.*s" may be handed a text without a terminator.
  while ((conv.precision < 0 || n < conv.precision) && text[n] != 0) ++n;
  Conversion plain = conv;
  plain.zero = false;
  plain.precision = -1;
  PutPadded(out, plain, "", 0, text, n, 0);
}

int64_t SignedArg(va_list& ap, Length length) {
  switch (length) {
    case Length::kChar:
      return static_cast<signed char>(va_arg(ap, int));
    case Length::kShort:
      return static_cast<short>(va_arg(ap, int));
    case Length::kLong:
      return va_arg(ap, long);
    case Length::kLongLong:
      return va_arg(ap, long long);
    case Length::kSize:
      return va_arg(ap, ptrdiff_t);
    case Length::kMax:
      return va_arg(ap, intmax_t);
    case Length::kInt:
      break;
  }
  return va_arg(ap, int);
}

uint64_t UnsignedArg(va_list& ap, Length length) {
  switch (length) {
    case Length::kChar:
      return static_cast<unsigned char>(va_arg(ap, unsigned));
    case Length::kShort:
      return static_cast<unsigned short>(va_arg(ap, unsigned));
    case Length::kLong:
      return va_arg(ap, unsigned long);
    case Length::kLongLong:
      return va_arg(ap, unsigned long long);
    case Length::kSize:
      return va_arg(ap, size_t);
    case Length::kMax:
      return va_arg(ap, uintmax_t);
    case Length::kInt:
      break;
  }
  return va_arg(ap, unsigned);
}

// Widths and precisions beyond any buffer of the crash path are held to this.
constexpr int32_t kMaxCount = 100000;

// Reads a number or '*' at `f`; '*' takes an int argument.
int32_t ReadCount(const char*& f, va_list& ap, bool* fromArg) {
  *fromArg = false;
  if (*f == '*') {
    ++f;
    *fromArg = true;
    const int n = va_arg(ap, int);
    return n < -kMaxCount ? -kMaxCount : n > kMaxCount ? kMaxCount : n;
  }
  int32_t n = 0;
  while (*f >= '0' && *f <= '9') {
    if (n < kMaxCount) n = n * 10 + (*f - '0');
    ++f;
  }
  return n;
}

}  // namespace

int32_t SafeFormatV(char* buf, int32_t size, const char* fmt, va_list ap) {
  if (buf == nullptr || size <= 0) return 0;
  Out out{buf, size - 1};
  va_list args;
  va_copy(args, ap);
  for (const char* f = fmt; f != nullptr && *f != 0;) {
    if (*f != '%') {
      out.Put(*f++);
      continue;
    }
    const char* directive = f++;
    Conversion conv;
    for (;; ++f) {
      if (*f == '-') {
        conv.left = true;
      } else if (*f == '0') {
        conv.zero = true;
      } else {
        break;
      }
    }
    bool fromArg = false;
    conv.width = ReadCount(f, args, &fromArg);
    if (fromArg && conv.width < 0) {
      conv.left = true;
      conv.width = -conv.width;
    }
    if (*f == '.') {
      ++f;
      conv.precision = ReadCount(f, args, &fromArg);
      if (conv.precision < 0) conv.precision = -1;  // a negative '*' precision means none
    }
    Length length = Length::kInt;
    if (*f == 'h') {
      length = *++f == 'h' ? Length::kChar : Length::kShort;
      if (length == Length::kChar) ++f;
    } else if (*f == 'l') {
      length = *++f == 'l' ? Length::kLongLong : Length::kLong;
      if (length == Length::kLongLong) ++f;
    } else if (*f == 'z') {
      length = Length::kSize;
      ++f;
    } else if (*f == 'j') {
      length = Length::kMax;
      ++f;
    }
    switch (*f) {
      case 'd':
      case 'i': {
        const int64_t v = SignedArg(args, length);
        const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        PutUnsigned(out, conv, magnitude, 10, false, v < 0);
        break;
      }
      case 'u':
        PutUnsigned(out, conv, UnsignedArg(args, length), 10, false, false);
        break;
      case 'x':
      case 'X':
        PutUnsigned(out, conv, UnsignedArg(args, length), 16, *f == 'X', false);
        break;
      case 'p': {
        Conversion pointer;
        pointer.precision = static_cast<int32_t>(2 * sizeof(void*));
        PutUnsigned(out, pointer, reinterpret_cast<uintptr_t>(va_arg(args, void*)), 16, true,
                    false);
        break;
      }
      case 'c': {
        const char c = static_cast<char>(va_arg(args, int));
        conv.precision = -1;
        PutPadded(out, conv, "", 0, &c, 1, 0);
        break;
      }
      case 's':
        PutText(out, conv, va_arg(args, const char*));
        break;
      case '%':
        out.Put('%');
        break;
      default:
        // Not a conversion of ours: copy the directive as written (a lone '%' at the end too).
        for (const char* d = directive; d < f; ++d) out.Put(*d);
        if (*f == 0) continue;
        out.Put(*f);
        break;
    }
    ++f;
  }
  va_end(args);
  buf[out.stored] = 0;
  return out.stored;
}

int32_t SafeFormat(char* buf, int32_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int32_t n = SafeFormatV(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

void SafeText::Append(const char* text, int32_t length) {
  if (text == nullptr) return;
  for (int32_t i = 0; (length < 0 || i < length) && text[i] != 0; ++i) {
    if (length_ >= capacity_ - 1) break;
    data_[length_++] = text[i];
  }
  data_[length_] = 0;
}

void SafeText::Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  length_ += SafeFormatV(data_ + length_, capacity_ - length_, fmt, ap);
  va_end(ap);
}

void SafeText::FormatWithin(int32_t limit, const char* fmt, ...) {
  if (limit > capacity_) limit = capacity_;
  if (length_ >= limit) return;
  va_list ap;
  va_start(ap, fmt);
  length_ += SafeFormatV(data_ + length_, limit - length_, fmt, ap);
  va_end(ap);
}

void SafeText::Truncate(int32_t length) {
  if (length < 0 || length >= length_) return;
  length_ = length;
  data_[length_] = 0;
}

}  // namespace qvex::crash
