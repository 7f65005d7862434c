// UploadCrashReport: the crash report sent once the user agreed, from the crash files the crash
// path left: the form of report_form.h posted to the build's report server with TInetRequest.
// Windows: crash context, on the faulting thread; POSIX: normal context, in the report child.
#pragma once

#include <cstdint>

#include "qvex/crash/upload/report_form.h"

namespace qvex::crash {

// The report server's path.
inline constexpr char kReportPath[] = "/exp_upd.md";

// Reads the dump and the log's tail through read-only mappings and sends them with exception
// `code` to the server of the crash handler's record. Nothing is sent without a dump or a server;
// the outcome is not reported.
void UploadCrashReport(uint32_t code);

// The host-independent middle of UploadCrashReport: builds the form over the files' bytes and
// posts it to `host` as a TLS form (TINET_FORM | TINET_HTTPS). Returns TInetRequest's status; 0
// when nothing could be sent.
int32_t PostCrashReport(const char* host, const ReportFields& fields, ByteRange log,
                        ByteRange dump);

}  // namespace qvex::crash
