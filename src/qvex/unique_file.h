// An owner for a handle from OpenForRead (file.h): closed with CloseFile when the owner goes.
//
// Closing keeps the caller's error number (LastSysError) as it was, so a close on an error path
// never changes the error the caller goes on to report.
#pragma once

#include "qvex/file.h"
#include "qvex/sys_error.h"

namespace qvex {

class UniqueFile {
 public:
  UniqueFile() = default;
  explicit UniqueFile(FileHandle file) noexcept : file_(file) {}
  UniqueFile(UniqueFile&& other) noexcept : file_(other.release()) {}
  UniqueFile& operator=(UniqueFile&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;
  ~UniqueFile() { reset(); }

  // The handle, still owned; kInvalidFile when none.
  FileHandle get() const noexcept { return file_; }
  bool valid() const noexcept { return file_ != kInvalidFile; }

  // Gives the handle up without closing it.
  FileHandle release() noexcept {
    const FileHandle file = file_;
    file_ = kInvalidFile;
    return file;
  }

  // Closes the handle held (if any) and takes `file` in its place.
  void reset(FileHandle file = kInvalidFile) noexcept {
    if (file_ != kInvalidFile && file_ != file) {
      const int saved = LastSysError();
      CloseFile(file_);
      SetLastSysError(saved);
    }
    file_ = file;
  }

 private:
  FileHandle file_ = kInvalidFile;
};

}  // namespace qvex
