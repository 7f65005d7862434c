// Linux body of crash_dump_linux.h: the minidump into the crash folder, compressed in place.
// Crash context throughout.
#include "qvex/crash/handler/crash_dump_linux.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qvex/crash/compress_file.h"
#include "qvex/crash/crash_files_posix.h"
#include "qvex/crash/deflate.h"
#include "qvex/crash/log/crash_log_sections.h"
#include "qvex/retry_eintr_posix.h"

namespace qvex::crash {
namespace {

// The dump file as CompressFileInPlace sees it. View reads the file into anonymous memory rather
// than mapping it: a read error is then an error result, never a SIGBUS inside the handler.
class DumpInPlaceFile final : public InPlaceFile {
 public:
  explicit DumpInPlaceFile(int fd) : fd_(fd) {}
  ~DumpInPlaceFile() { Unview(); }

  bool Size(uint64_t* size) override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  const void* View(uint32_t size) override {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    view_ = p;
    viewSize_ = size;
    for (uint32_t got = 0; got < size;) {
      const ssize_t n =
          RetryOnEintr([&] { return pread(fd_, static_cast<char*>(p) + got, size - got, got); });
      if (n <= 0) {
        Unview();
        return nullptr;
      }
      got += static_cast<uint32_t>(n);
    }
    return p;
  }
  void Unview() override {
    if (view_ != nullptr) munmap(view_, viewSize_);
    view_ = nullptr;
  }
  bool WriteFromStart(const void* data, uint32_t length) override {
    return PwriteFully(fd_, data, length, 0);
  }
  bool Truncate(uint32_t length) override { return ftruncate(fd_, length) == 0; }

 private:
  int fd_;
  void* view_ = nullptr;
  size_t viewSize_ = 0;
};

}  // namespace

void LinuxDumpStep::Run(SafeText& scratch, LogSink& log) {
  fd_.reset(OpenCrashFile(folder_, state_.dumpName, CrashFileUse::kRecreate, euid_));
  if (!fd_.valid()) return;
  uint32_t type = state_.dumpType.load(std::memory_order_relaxed);
  MinidumpFileSink sink(fd_.get(), minidump_.pageSize);
  written_ = WriteMinidumpAttempts(sink, &type, crash_, minidump_);
  state_.dumpType.store(type, std::memory_order_relaxed);
  if (written_) {
    FormatDumpSizeLine(scratch, static_cast<uint32_t>(sink.size()), type);
    log.Write(scratch.data(), scratch.length());
    scratch.Clear();
  } else {
    sink.Rewind();  // no part of a failed attempt stays: the file is left empty
  }
  // Without its arena zlib would allocate from the heap: the dump then stays uncompressed.
  if (deflateMemory_ != nullptr) {
    DeflateArena arena(deflateMemory_, kDeflateArenaBytes);
    DumpInPlaceFile file(fd_.get());
    CompressFileInPlace(file, &arena);
  }
}

}  // namespace qvex::crash
