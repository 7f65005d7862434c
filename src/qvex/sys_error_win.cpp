// Windows body of sys_error.h: the error number is GetLastError(), per thread like errno.
#include <windows.h>

#include "qvex/sys_error.h"

namespace qvex {

int LastSysError() {
  return static_cast<int>(GetLastError());
}

void SetLastSysError(int err) {
  SetLastError(static_cast<DWORD>(err));
}

int InvalidArgumentError() {
  return ERROR_INVALID_PARAMETER;
}

bool IsHandleLimitError(int err) {
  return err == ERROR_TOO_MANY_OPEN_FILES;
}

bool IsNotFoundError(int err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

}  // namespace qvex
