// POSIX body of UploadCrashReport: the crash files the crash handler handed its report child
// (report_handoff_posix.h), mapped read-only. Nothing is opened by name: the folder may hold
// files that are not this crash's.
#include <sys/mman.h>
#include <sys/stat.h>

#include "qvex/crash/exception_state.h"
#include "qvex/crash/prompt/report_handoff_posix.h"
#include "qvex/crash/upload/crash_upload.h"

namespace qvex::crash {
namespace {

// A handed crash file mapped whole for reading; empty when there is none, it is empty or it
// cannot be mapped.
class ReadOnlyMapping {
 public:
  explicit ReadOnlyMapping(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
    void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      range_.data = static_cast<const uint8_t*>(p);
      range_.size = static_cast<uint64_t>(st.st_size);
    }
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
  const ReportHandoff& handed = HandedReport();
  const ReadOnlyMapping dump(handed.dumpFd);
  if (dump.range().data == nullptr) return;
  const ReadOnlyMapping log(handed.logFd);
  ReportFields fields;
  // POSIX names are bytes, UTF-8 by convention, as the form wants them.
  fields.fname = state.dumpName;
  fields.ver = state.version;
  fields.code = code;
  fields.osver = state.osText;
  PostCrashReport(state.reportHost, fields, log.range(), dump.range());
}

}  // namespace qvex::crash
