// POSIX body of UploadCrashReport: the crash files mapped read-only, never through a link.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qvex/crash/crash_upload.h"
#include "qvex/crash/exception_state.h"

namespace qvex::crash {
namespace {

// A crash file mapped whole for reading; empty when it cannot be opened, is empty or cannot be
// mapped.
class ReadOnlyMapping {
 public:
  explicit ReadOnlyMapping(const char* path) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        range_.data = static_cast<const uint8_t*>(p);
        range_.size = static_cast<uint64_t>(st.st_size);
      }
    }
    close(fd);
  }
  ~ReadOnlyMapping() {
    if (range_.data != nullptr) munmap(const_cast<uint8_t*>(range_.data), range_.size);
  }
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;

  ByteRange range() const { return range_; }

 private:
  ByteRange range_;
};

}  // namespace

void UploadCrashReport(uint32_t code) {
  const ExceptionState& state = GetExceptionState();
  const ReadOnlyMapping dump(state.dumpPath);
  if (dump.range().data == nullptr) return;
  const ReadOnlyMapping log(state.logPath);
  ReportFields fields;
  // POSIX names are bytes, UTF-8 by convention, as the form wants them.
  fields.fname = state.dumpName;
  fields.ver = state.version;
  fields.code = code;
  fields.osver = state.osText;
  PostCrashReport(state.reportHost, fields, log.range(), dump.range());
}

}  // namespace qvex::crash
