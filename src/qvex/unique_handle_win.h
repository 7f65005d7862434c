// An owner for one Windows kernel handle: closed with CloseHandle when the owner goes, once.
//
// Both of the system's "no handle" values, null and INVALID_HANDLE_VALUE, count as none, since
// the calls that make handles return one or the other. Closing keeps GetLastError as it was, so a
// close on an error path never changes the error the caller goes on to report. CloseHandle
// allocates nothing, so crash-context code may hold its handles in it.
#pragma once

#include <windows.h>

namespace qvex {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  // The handle, still owned, as it was given (null or INVALID_HANDLE_VALUE when none).
  HANDLE get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

  // Gives the handle up without closing it.
  HANDLE release() noexcept {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

  // Closes the handle held (if any) and takes `handle` in its place.
  void reset(HANDLE handle = nullptr) noexcept {
    if (valid() && handle_ != handle) {
      const DWORD saved = GetLastError();
      CloseHandle(handle_);
      SetLastError(saved);
    }
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace qvex
