// Windows body of UploadCrashReport: both crash files opened and mapped read-only, and released
// again before it returns.
#include <windows.h>

#include "qvex/crash/exception_state.h"
#include "qvex/crash/upload/crash_upload.h"
#include "qvex/text/temp_text.h"
#include "qvex/unique_handle_win.h"

namespace qvex::crash {
namespace {

// A file viewed whole through a read-only mapping; empty when any step fails (an empty file
// cannot be mapped).
class ReadOnlyView {
 public:
  ReadOnlyView(const wchar_t* path, DWORD share) {
    file_.reset(CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file_.valid()) return;
    const DWORD size = GetFileSize(file_.get(), nullptr);
    mapping_.reset(CreateFileMappingA(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping_.valid() || size == INVALID_FILE_SIZE) return;
    const void* view = MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) return;
    range_.data = static_cast<const uint8_t*>(view);
    range_.size = size;
  }
  ~ReadOnlyView() {
    if (range_.data != nullptr) UnmapViewOfFile(range_.data);
    // Then the mapping and the file close, in that order, with their owners.
  }
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;

  ByteRange range() const { return range_; }

 private:
  UniqueHandle file_;
  UniqueHandle mapping_;
  ByteRange range_;
};

}  // namespace

void UploadCrashReport(uint32_t code) {
  const ExceptionState& state = GetExceptionState();
  const ReadOnlyView dump(state.dumpPath, FILE_SHARE_READ);
  if (dump.range().data == nullptr) return;
  // The log is opened without sharing, as the crash path's own writer opens it.
  const ReadOnlyView log(state.logPath, 0);
  ReportFields fields;
  fields.fname = Utf16ToUtf8Temp(state.dumpName);
  fields.ver = state.version;
  fields.code = code;
  fields.osver = state.osText;
  PostCrashReport(state.reportHost, fields, log.range(), dump.range());
}

}  // namespace qvex::crash
