// Windows runs the prompt step on the faulting thread: no process is ever a report child.
#include "qvex/crash/prompt/crash_report_child.h"

namespace qvex::crash {

bool IsCrashReportChild(int, const char* const*) {
  return false;
}

int RunCrashReportChild(const NChar*, int, const char* const*) {
  return 2;
}

}  // namespace qvex::crash
