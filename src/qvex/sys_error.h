// The platform's error number of the last failed call.
//
// Messages print the number the system gave: GetLastError() on Windows, errno on POSIX. This is
// the only place either is read for that purpose; every platform body that fails leaves its
// number here for the caller to print.
#pragma once

namespace qvex {

// The error number of the calling thread's last failed platform call.
int LastSysError();

// Sets the number that LastSysError() reports next (used where a platform body reports a failure
// the system itself did not raise, and by fakes in tests).
void SetLastSysError(int err);

// The platform's number for an invalid argument (EINVAL, ERROR_INVALID_PARAMETER), for failures
// the program finds itself.
int InvalidArgumentError();

// True for the errors of a process (or system) that has run out of file handles (EMFILE, ENFILE,
// ERROR_TOO_MANY_OPEN_FILES): the same call may succeed once handles are closed.
bool IsHandleLimitError(int err);

// True for the errors of a name that names nothing (ENOENT; ERROR_FILE_NOT_FOUND and
// ERROR_PATH_NOT_FOUND).
bool IsNotFoundError(int err);

}  // namespace qvex
