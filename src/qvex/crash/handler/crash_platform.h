// What installing the crash handler asks of the system: the few facts and registrations that
// differ between Windows and POSIX. crash_install.cpp runs the steps in their fixed order and
// calls these for the system's part. Bodies: crash_platform_linux.cpp, crash_platform_win.cpp.
//
// Normal context throughout: these run at installation, on the main thread, before any other
// thread exists. None reports failure but by its result, and each leaves its output in a
// defined state when it fails.
#pragma once

#include <cstdint>

#include "qvex/crash/fingerprint.h"
#include "qvex/crash/log_time.h"
#include "qvex/crash/os_text.h"
#include "qvex/native_text.h"

namespace qvex::crash {

// The local time now (GetLocalTime; localtime_r on POSIX).
LogTime LocalTimeNow();

// Routes the runtime library's invalid-parameter faults into the crash path (Windows:
// _set_invalid_parameter_handler, looked up at run time). POSIX: the build's _FORTIFY_SOURCE
// checks end in abort(), which the crash handler takes as SIGABRT, so there is nothing to do.
void RegisterInvalidParameterHandler();

// True when the executable lies on a network location (a UNC path or a remote drive; on Linux a
// network file system).
bool ExecutableOnNetwork();

// A new copy of the crash folder, ending in the platform's separator (GetTempPathW; on POSIX
// "$TMPDIR-or-/tmp/sumrix-<uid>/"). Null when there is none; the crash path then writes no files.
NChar* NewCrashFolder();

// The system's version numbers for the OS text; zeros where they cannot be had.
OsVersionNumbers ReadOsVersion();

// The executable's load address.
uint64_t ExecutableBase();

// The executable's own file, held open and readable whole while the view lasts.
struct ExecutableView {
  const uint8_t* bytes = nullptr;
  uint64_t size = 0;
  LogTime lastWrite;              // the file's last-write time in local time
  intptr_t handle[2] = {-1, -1};  // the platform's own (file, mapping)
  // Where the fingerprint slot's value lies in the file, when the platform can tell from the
  // loaded image (see ComputeFingerprint); kUnknownSlot otherwise.
  uint64_t slotOffset = kUnknownSlot;
};

// Opens and views the executable's file. False, with the view empty, when any step fails.
bool OpenExecutableView(ExecutableView* view);

// True where installation leaves the executable's facts (the network check and the size, time
// and fingerprint of its file) to their first need, ReadExecutableFacts, instead of reading them
// at every start: Windows, whose image of several megabytes costs milliseconds to map and hash
// (and Wine's drive query more), while only --self and a crash need them.
bool DeferExecutableFacts();

// Gives back what OpenExecutableView took; the view is empty afterwards.
void CloseExecutableView(ExecutableView* view);

}  // namespace qvex::crash
