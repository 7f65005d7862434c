// A list read line by line from a file or standard input, in pieces: a list of any length takes
// the same memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qvex/file.h"

namespace sumrix::app {

// Lines longer than this are not read into memory: such a line is no list line (a path has at
// most 32,768 characters, which UTF-8 and escapes make at most 4 times as long).
inline constexpr size_t kMaxListLine = 1u << 20;

class ListReader {
 public:
  // Reads `input` (not closed here) with lines ended by `delimiter` (LF, or NUL for -z lists).
  // After LF, one CR before it is dropped too.
  ListReader(qvex::FileHandle input, char delimiter);

  // The next line without its end, valid until the next call, in `*line`; `*tooLong` tells that
  // it exceeded kMaxListLine (then `*line` holds only its start). The last line need not be
  // ended. False at the end of the input or on a read error (see Failed).
  bool Next(std::string_view* line, bool* tooLong);

  // The system's error number when a read failed, else 0.
  int Failed() const { return error_; }

 private:
  bool Refill();

  const qvex::FileHandle input_;
  const char delimiter_;
  std::unique_ptr<char[]> buffer_;
  size_t start_ = 0;  // the unread bytes of buffer_: [start_, end_)
  size_t end_ = 0;
  bool atEnd_ = false;
  int error_ = 0;
  std::string line_;  // a line that spans reads; keeps its capacity
};

}  // namespace sumrix::app
