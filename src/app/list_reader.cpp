// Lines of a list, read 64 KiB at a time.
#include "app/list_reader.h"

#include <cstring>

#include "qvex/input_stream.h"
#include "qvex/sys_error.h"

namespace sumrix::app {

namespace {
constexpr size_t kChunk = 64 * 1024;
}  // namespace

ListReader::ListReader(qvex::FileHandle input, char delimiter)
    : input_(input), delimiter_(delimiter), buffer_(new char[kChunk]) {}

bool ListReader::Refill() {
  if (atEnd_) return false;
  const int64_t n = qvex::ReadSequential(input_, buffer_.get(), kChunk);
  if (n <= 0) {
    if (n < 0) error_ = qvex::LastSysError();
    atEnd_ = true;
    return false;
  }
  start_ = 0;
  end_ = static_cast<size_t>(n);
  return true;
}

bool ListReader::Next(std::string_view* line, bool* tooLong) {
  line_.clear();
  *tooLong = false;
  bool any = false;
  for (;;) {
    if (start_ == end_ && !Refill()) {
      if (!any) return false;
      break;  // the last line, without its end
    }
    any = true;
    const char* from = buffer_.get() + start_;
    const size_t available = end_ - start_;
    const void* hit = std::memchr(from, delimiter_, available);
    const size_t take = hit ? static_cast<size_t>(static_cast<const char*>(hit) - from) : available;
    // What goes past the limit is read and dropped: memory stays bounded whatever the input.
    const size_t room = kMaxListLine - line_.size();
    if (take > room) *tooLong = true;
    line_.append(from, take < room ? take : room);
    start_ += take;
    if (hit) {
      ++start_;
      break;
    }
  }
  if (delimiter_ == '\n' && !line_.empty() && line_.back() == '\r') line_.pop_back();
  *line = line_;
  return true;
}

}  // namespace sumrix::app
