// POSIX body of sys_error.h: the error number is errno.
#include <cerrno>

#include "qvex/sys_error.h"

namespace qvex {

int LastSysError() {
  return errno;
}

void SetLastSysError(int err) {
  errno = err;
}

int InvalidArgumentError() {
  return EINVAL;
}

bool IsHandleLimitError(int err) {
  return err == EMFILE || err == ENFILE;
}

bool IsNotFoundError(int err) {
  return err == ENOENT;
}

}  // namespace qvex
