// Process entry: the start-up steps, then the command line to SumrixMain, unless the crash path
// started the program as its report child.
#include "app/startup.h"
#include "app/sumrix_main.h"
#include "qvex/crash/prompt/crash_report_child.h"

int main(int argc, char** argv) {
  if (qvex::crash::IsCrashReportChild(argc, argv)) {
    return sumrix::app::RunCrashReportChild(argc, argv);
  }
  sumrix::app::RunStartup();
  return sumrix::app::SumrixMain(argc, argv);
}
