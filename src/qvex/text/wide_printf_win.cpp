// Wide printf on Windows: the Microsoft runtime's own functions, named explicitly. The standard
// names are redirected to MinGW's C99 printf, which would read "%s" as a narrow text. The formats
// are rewritten first, for the runtime of Windows 5.1 knows "%I64d" but not "%lld".
#include <stdio.h>
#include <wchar.h>

#include <memory>

#include "qvex/text/msvcrt_format.h"
#include "qvex/text/wide_printf.h"

namespace qvex::detail {
namespace {

// A format in the runtime's spelling: on the stack when it fits, the program's formats all do.
class RuntimeFormat {
 public:
  explicit RuntimeFormat(const wchar_t* format) {
    const size_t length = ToMsvcrtFormat(format, local_, kLocalUnits);
    if (length < kLocalUnits) return;
    heap_.reset(new wchar_t[length + 1]);
    ToMsvcrtFormat(format, heap_.get(), length + 1);
  }
  const wchar_t* get() const { return heap_ ? heap_.get() : local_; }

 private:
  static constexpr size_t kLocalUnits = 256;
  wchar_t local_[kLocalUnits];
  std::unique_ptr<wchar_t[]> heap_;
};

}  // namespace

int WidePrintf(wchar_t* buf, size_t size, const wchar_t* fmt, va_list ap) {
  return _vsnwprintf(buf, size, RuntimeFormat(fmt).get(), ap);
}

int WidePrintfLength(const wchar_t* fmt, va_list ap) {
  return _vscwprintf(RuntimeFormat(fmt).get(), ap);
}

}  // namespace qvex::detail
