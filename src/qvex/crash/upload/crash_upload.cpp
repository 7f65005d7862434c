// The host-independent middle of the upload.
#include "qvex/crash/upload/crash_upload.h"

#include "qvex/crash/upload/inet_request.h"

namespace qvex::crash {

int32_t PostCrashReport(const char* host, const ReportFields& fields, ByteRange log,
                        ByteRange dump) {
  if (host == nullptr || host[0] == 0) return 0;
  DynBuf body;
  const uint32_t length = BuildReportForm(fields, log, dump, body);
  if (length == 0) return 0;
  // Fire and forget: what the server answers changes nothing on this side.
  DynBuf reply;
  OwnedStr error;
  return TInetRequest(host, kReportPath, body.data, length, reply, error, TINET_FORM | TINET_HTTPS);
}

}  // namespace qvex::crash
