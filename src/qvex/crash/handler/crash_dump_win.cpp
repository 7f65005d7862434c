// Windows body of crash_dump_win.h.
#include "qvex/crash/handler/crash_dump_win.h"

#include <atomic>

#include "qvex/crash/compress_file.h"
#include "qvex/crash/crash_files_win.h"
#include "qvex/crash/guarded_call_win.h"
#include "qvex/crash/minidump/minidump_writer.h"
#include "qvex/library_loader_win.h"
#include "qvex/unique_handle_win.h"
#include "qvex/vbuf.h"

namespace qvex::crash {
namespace {

std::atomic<MiniDumpWriteDumpFn> writerForTest{nullptr};

// The dump file as CompressFileInPlace sees it: a mapping for the view, the handle for the
// write-back.
class MappedDumpFile final : public InPlaceFile {
 public:
  explicit MappedDumpFile(HANDLE file) : file_(file) {}
  ~MappedDumpFile() { Unview(); }

  bool Size(uint64_t* size) override {
    LARGE_INTEGER n;
    if (!GetFileSizeEx(file_, &n)) return false;
    *size = static_cast<uint64_t>(n.QuadPart);
    return true;
  }
  const void* View(uint32_t size) override {
    mapping_.reset(CreateFileMappingA(file_, nullptr, PAGE_READWRITE, 0, size, nullptr));
    if (!mapping_.valid()) return nullptr;
    view_ = MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, 0);
    if (view_ == nullptr) Unview();
    return view_;
  }
  void Unview() override {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    mapping_.reset();
    view_ = nullptr;
  }
  bool WriteFromStart(const void* data, uint32_t length) override {
    if (!Seek(0)) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
      DWORD written = 0;
      if (!WriteFile(file_, p, length, &written, nullptr) || written == 0) return false;
      p += written;
      length -= written;
    }
    return true;
  }
  bool Truncate(uint32_t length) override { return Seek(length) && SetEndOfFile(file_); }

 private:
  bool Seek(uint32_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    return SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) != 0;
  }

  HANDLE file_;
  UniqueHandle mapping_;
  void* view_ = nullptr;
};

// GuardedCall's shape of CompressDumpFile.
bool CompressGuarded(void* file) {
  return CompressDumpFile(static_cast<HANDLE>(file));
}

}  // namespace

MiniDumpWriteDumpFn SystemMiniDumpWriteDump() {
  // Looked up once; a failure is looked up again at the next call, which is the next crash only.
  static std::atomic<MiniDumpWriteDumpFn> bound{nullptr};
  MiniDumpWriteDumpFn fn = bound.load();
  if (fn == nullptr) {
    if (HMODULE dbghelp = TLoadSystemLibraryW(L"dbghelp.dll")) {
      fn = reinterpret_cast<MiniDumpWriteDumpFn>(
          reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
      bound.store(fn);
    }
  }
  return fn;
}

void testing::SetMiniDumpWriter(MiniDumpWriteDumpFn writer) {
  writerForTest.store(writer);
}

BOOL CALLBACK MiniDumpCallback(PVOID, PMINIDUMP_CALLBACK_INPUT, PMINIDUMP_CALLBACK_OUTPUT) {
  return TRUE;
}

bool CompressDumpFile(HANDLE file) {
  // zlib's memory comes from the system's virtual memory, not the heap, which the crash may have
  // left corrupt or locked by another thread.
  VBuf arenaMemory;
  if (!arenaMemory.Reserve(kDeflateArenaBytes, 0)) return false;
  DeflateArena arena(arenaMemory.base, arenaMemory.committed);
  MappedDumpFile dump(file);
  return CompressFileInPlace(dump, &arena);
}

bool WriteCrashDump(const ExceptionState& state, EXCEPTION_POINTERS* exception, DWORD threadId,
                    SafeText& scratch, LogSink& log) {
  if (state.dumpPath == nullptr || state.dumpPath[0] == 0) return false;
  const UniqueHandle dump(OpenCrashDump(state.dumpPath));
  if (!dump.valid()) return false;
  const HANDLE file = dump.get();
  bool written = false;

  MiniDumpWriteDumpFn write = writerForTest.load();
  if (write == nullptr) write = SystemMiniDumpWriteDump();
  if (write != nullptr) {
    MINIDUMP_EXCEPTION_INFORMATION info{threadId, exception, FALSE};
    MINIDUMP_CALLBACK_INFORMATION callback{MiniDumpCallback, nullptr};
    uint32_t type = state.dumpType.load();
    for (;;) {
      if (write(GetCurrentProcess(), GetCurrentProcessId(), file, static_cast<MINIDUMP_TYPE>(type),
                exception != nullptr ? &info : nullptr, nullptr, &callback)) {
        scratch.Clear();
        FormatDumpSizeLine(scratch, GetFileSize(file, nullptr), type);
        log.Write(scratch.data(), scratch.length());
        written = true;
        break;
      }
      // What a failed attempt left is no dump: it would trail a smaller one into its stream,
      // or stand in the file as if it were one.
      SetFilePointer(file, 0, nullptr, FILE_BEGIN);
      SetEndOfFile(file);
      if (type == 0) break;
      type = LowerDumpType(type);
      state.dumpType.store(type);
    }
  }
  GuardedCall(CompressGuarded, file);
  return written;
}

}  // namespace qvex::crash
