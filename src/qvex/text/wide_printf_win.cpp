// Wide printf on Windows: the Microsoft runtime's own functions, named explicitly. The standard
// names are redirected to MinGW's C99 printf, which would read "%s" as a narrow text.
#include <stdio.h>
#include <wchar.h>

#include "qvex/text/wide_printf.h"

namespace qvex::detail {

int WidePrintf(wchar_t* buf, size_t size, const wchar_t* fmt, va_list ap) {
  return _vsnwprintf(buf, size, fmt, ap);
}

int WidePrintfLength(const wchar_t* fmt, va_list ap) {
  return _vscwprintf(fmt, ap);
}

}  // namespace qvex::detail
