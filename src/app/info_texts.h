// The informational texts on standard error: usage, version banner and build report, and the
// one failure that standard output cannot carry itself.
//
// They never go through the console writer: standard error carries them, UTF-16 on Windows (the
// entry switches the stream to wide text mode first) and UTF-8 elsewhere.
#pragma once

#include "app/version.h"
#include "qvex/native_text.h"

namespace sumrix::app {

// The usage text, six lines each ended by a line feed.
extern const qvex::NChar kUsageText[];

// The help text: the usage text, then every option word with one line each, the operands, the
// exit status and where the manual is.
extern const qvex::NChar kHelpText[];

// Writes the help text to standard output and returns 0; 1 (told on standard error) when it
// could not be written.
int PrintHelp();

// Writes a native text to standard error.
void WriteStderr(const qvex::NChar* text);

// Writes the usage text to standard error and returns -1, the exit code of a bad command line.
int PrintUsage();

// Writes the version banner (version, notice, libraries) to standard error and returns 0.
int PrintVersion();

// Writes the build report (version, notice, build date, fingerprint, toolchain) to standard
// error and returns 0.
int PrintBuildReport();

// Writes to standard error that standard output could not be written, with the system's error
// number, and returns 1, the exit code that only this failure gives.
int PrintOutputFailure(int writeError);

// Fills an empty `cache` with the notice of `record`: from its first 'C' up to its first TAB.
// A filled cache is left alone; a record whose first TAB comes before its first 'C', or that
// lacks either, leaves the cache empty so that the next call tries again.
void CutNoticeOnce(const char* record, char (&cache)[kInfoCacheBytes]);

}  // namespace sumrix::app
