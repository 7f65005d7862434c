#include "qvex/text/msvcrt_format.h"

namespace qvex {
namespace {

bool IsFlag(wchar_t c) {
  return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0';
}

bool IsDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

// Writes into `out` while there is room and counts every unit, written or not.
class Writer {
 public:
  Writer(wchar_t* out, size_t size) : out_(out), size_(size) {}
  void Put(wchar_t c) {
    if (length_ + 1 < size_) out_[length_] = c;
    ++length_;
  }
  size_t Finish() {
    if (size_ > 0) out_[length_ < size_ ? length_ : size_ - 1] = 0;
    return length_;
  }

 private:
  wchar_t* out_;
  size_t size_;
  size_t length_ = 0;
};

}  // namespace

size_t ToMsvcrtFormat(const wchar_t* format, wchar_t* out, size_t size) {
  Writer writer(out, size);
  const wchar_t* p = format;
  while (*p) {
    if (*p != L'%') {
      writer.Put(*p++);
      continue;
    }
    writer.Put(*p++);
    if (*p == L'%') {
      writer.Put(*p++);
      continue;
    }
    // Flags, width and precision ("*" or digits) pass unchanged up to the length modifier.
    while (IsFlag(*p)) writer.Put(*p++);
    while (*p == L'*' || IsDigit(*p)) writer.Put(*p++);
    if (*p == L'.') {
      writer.Put(*p++);
      while (*p == L'*' || IsDigit(*p)) writer.Put(*p++);
    }
    if (p[0] == L'l' && p[1] == L'l') {
      writer.Put(L'I');
      writer.Put(L'6');
      writer.Put(L'4');
      p += 2;
    }
    // The conversion itself, and a stray "%" at the end, are copied by the loop.
  }
  return writer.Finish();
}

}  // namespace qvex
