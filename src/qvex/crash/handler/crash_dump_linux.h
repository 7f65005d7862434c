// The Linux crash dump: the dump file made anew, the minidump written with falling dump types
// (minidump_linux.h), its size line in the log, and the file compressed in place.
//
// Crash context (see safe_format.h): system calls and the memory reserved at registration only.
#pragma once

#include <cstdint>

#include "qvex/crash/exception_state.h"
#include "qvex/crash/log/crash_entry.h"
#include "qvex/crash/minidump/minidump_linux.h"
#include "qvex/unique_fd_posix.h"

namespace qvex::crash {

// The dump step of the crash entry: the dump file recreated in the crash folder `folder` (an
// open descriptor) for the user `euid`, the minidump with falling type bits (the type written is
// stored back into state.dumpType), its size line, compression in place with zlib's arena
// `deflateMemory` (kDeflateArenaBytes; null leaves the dump uncompressed). The file stays open
// for the report child (fd()) and closes with the step (UniqueFd: no allocation, and close is
// async-signal-safe).
class LinuxDumpStep final : public CrashDumpStep {
 public:
  LinuxDumpStep(const ExceptionState& state, int folder, uint32_t euid, const MinidumpCrash& crash,
                MinidumpReserve& minidump, void* deflateMemory)
      : state_(state),
        folder_(folder),
        euid_(euid),
        crash_(crash),
        minidump_(minidump),
        deflateMemory_(deflateMemory) {}

  void Run(SafeText& scratch, LogSink& log) override;

  // The dump file, still open; -1 when it could not be had.
  int fd() const { return fd_.get(); }
  // True when a minidump was written into it.
  bool written() const { return written_; }

 private:
  const ExceptionState& state_;
  int folder_;
  uint32_t euid_;
  const MinidumpCrash& crash_;
  MinidumpReserve& minidump_;
  void* deflateMemory_;
  UniqueFd fd_;
  bool written_ = false;
};

}  // namespace qvex::crash
