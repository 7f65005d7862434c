// Installing the crash handler: the record of exception_state.h filled in the fixed order of
// its steps, the system's part through crash_platform.h, and the executable's facts that
// installation may leave to their first need.
//
// Normal context, but for ReadExecutableFacts on Windows (see there).
#pragma once

#include "qvex/native_text.h"

namespace qvex::crash {

// Build constants the crash path shows; the program's entry hands them in before installing.
struct ProgramFacts {
  const char* version = "";
  const char* buildDate = "";
  const char* supportMail = "";  // named in the crash message
  const char* reportHost = "";   // the crash-report server (host name or URL); "": none
};

// Normal context. Records the build constants for InstallExceptionFilter; call it first.
void SetCrashProgramFacts(const ProgramFacts& facts);

// Normal context, main thread, once. Fills the record in the fixed order of its steps and
// registers the crash handler with the system. Every failure is silent; returns 1.
int InstallExceptionFilter(const NChar* title);

// Normal context, main thread, once: the record as InstallExceptionFilter fills it, but with no
// handler registered. The crash report's child process (POSIX) runs the prompt step on it.
void LoadExceptionState(const NChar* title);

// Normal context; called by InstallExceptionFilter only. Decides the crash folder and the two
// crash file paths. Returns 1.
int SetExceptionFilePaths();

// Reads the executable's facts into the record (onNetwork, exeSize, exeTime, the fingerprint)
// when installation left them to their first need (DeferExecutableFacts), once; returns at once
// otherwise, also while another thread reads them. Crash-safe on Windows, where the crash path
// calls it (the system calls it makes are the crash path's own there).
void ReadExecutableFacts();

// The executable's fingerprint text, "00" until it was computed (read first when installation
// left it to its first need). Normal context.
const char* ExeFingerprintText();

}  // namespace qvex::crash
