// The Windows crash dump: a minidump written by dbghelp's MiniDumpWriteDump with falling dump
// types, then compressed in place into its own zlib stream.
//
// Crash context (see safe_format.h), except that dbghelp itself allocates: it is the system's
// minidump writer, loaded at the first crash by full path from the system directory.
#pragma once

#include <windows.h>

#include <dbghelp.h>

#include "qvex/crash/exception_state.h"
#include "qvex/crash/log/crash_entry.h"

namespace qvex::crash {

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE process, DWORD processId, HANDLE file,
                                          MINIDUMP_TYPE type,
                                          PMINIDUMP_EXCEPTION_INFORMATION exception,
                                          PMINIDUMP_USER_STREAM_INFORMATION userStreams,
                                          PMINIDUMP_CALLBACK_INFORMATION callback);

// dbghelp's MiniDumpWriteDump, bound at the first call: dbghelp.dll is loaded from the system
// directory by full path (TLoadSystemLibraryW), never by a search. Null when it cannot be had.
MiniDumpWriteDumpFn SystemMiniDumpWriteDump();

namespace testing {
// The dump writer calls `writer` instead of SystemMiniDumpWriteDump; null restores the system's.
// Normal context. Tests only: the program never calls it.
void SetMiniDumpWriter(MiniDumpWriteDumpFn writer);
}  // namespace testing

// The MINIDUMP_CALLBACK_ROUTINE given to every attempt: TRUE for every callback, writing nothing
// into the output, so the dump holds what the type selects.
BOOL CALLBACK MiniDumpCallback(PVOID param, PMINIDUMP_CALLBACK_INPUT input,
                               PMINIDUMP_CALLBACK_OUTPUT output);

// Makes the dump file at state.dumpPath anew (OpenCrashDump of crash_files_win.h) and writes the
// minidump of this process with the exception of thread `threadId` (null `exception`: none),
// trying state.dumpType and, after each failure, that type with its highest set bit cleared
// (stored back into state.dumpType) until one succeeds or type 0 has failed too; the file is cut
// back after each failed attempt. After a success appends " size=%d flags=%x" to `log`
// (formatted in `scratch`). Then compresses the file in place, guarded so that no exception in it
// becomes a second crash, and closes it. True when a minidump was written.
bool WriteCrashDump(const ExceptionState& state, EXCEPTION_POINTERS* exception, DWORD threadId,
                    SafeText& scratch, LogSink& log);

// CompressFileInPlace over an open dump file (read and write access), through a mapping of it.
bool CompressDumpFile(HANDLE file);

// The dump step of the crash entry: WriteCrashDump for one crash.
class WinCrashDumpStep final : public CrashDumpStep {
 public:
  WinCrashDumpStep(const ExceptionState& state, EXCEPTION_POINTERS* exception, DWORD threadId)
      : state_(state), exception_(exception), threadId_(threadId) {}
  void Run(SafeText& scratch, LogSink& log) override {
    written_ = WriteCrashDump(state_, exception_, threadId_, scratch, log);
  }
  // True when the step wrote a minidump.
  bool written() const { return written_; }

 private:
  const ExceptionState& state_;
  EXCEPTION_POINTERS* exception_;
  DWORD threadId_;
  bool written_ = false;
};

}  // namespace qvex::crash
