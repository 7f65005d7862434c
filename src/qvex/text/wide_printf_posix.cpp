// Wide printf on POSIX: the C library's vswprintf, which has no measuring form (given no buffer
// it fails, and it fails the same way when the text is cut), so the length is found by
// formatting into a growing scratch buffer.
#include <cerrno>
#include <cwchar>
#include <memory>

#include "qvex/text/wide_printf.h"

namespace qvex::detail {
namespace {

// Longer texts are not measured: formatting that fails for another reason than the size must
// not grow the scratch buffer without end.
constexpr size_t kMaxMeasured = size_t{1} << 24;

}  // namespace

int WidePrintf(wchar_t* buf, size_t size, const wchar_t* fmt, va_list ap) {
  return vswprintf(buf, size, fmt, ap);
}

int WidePrintfLength(const wchar_t* fmt, va_list ap) {
  for (size_t size = 256; size <= kMaxMeasured; size *= 2) {
    std::unique_ptr<wchar_t[]> scratch(new wchar_t[size]);
    va_list copy;
    va_copy(copy, ap);
    errno = 0;
    const int length = vswprintf(scratch.get(), size, fmt, copy);
    va_end(copy);
    if (length >= 0) return length;
    if (errno == EILSEQ) return -1;  // an argument that cannot be converted: no size will do
  }
  return -1;
}

}  // namespace qvex::detail
