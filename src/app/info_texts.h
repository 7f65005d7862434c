// The informational texts on standard error: usage and version.
#pragma once

#include "qvex/native_text.h"

namespace sumrix::app {

// The usage text, six lines each ended by a line feed.
extern const qvex::NChar kUsageText[];

// Writes a native text to standard error.
void WriteStderr(const qvex::NChar* text);

// Writes the usage text to standard error and returns -1, the exit code of a bad command line.
int PrintUsage();

// Writes the version banner to standard error and returns 0.
int PrintVersion();

// Writes the build report to standard error and returns 0.
int PrintBuildReport();

}  // namespace sumrix::app
