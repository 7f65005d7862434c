// The start-up sequence: every step that must precede the first library load and the first text.
#include "app/startup.h"

#include "app/crash_report_settings.h"
#include "app/version.h"
#include "qvex/console.h"
#include "qvex/crash/exception_state.h"
#include "qvex/crash/handler/crash_install.h"
#include "qvex/crash/prompt/crash_report_child.h"
#include "qvex/process_start.h"

namespace sumrix::app {

namespace {

constexpr qvex::NChar kCrashTitle[] = NT("Sumrix ver") NT(SUMRIX_VERSION) NT(SUMRIX_BUILD_SUFFIX);

// The build constants the crash path shows and uses.
void SetProgramFacts(const char* reportHost) {
  qvex::crash::ProgramFacts facts;
  facts.version = SUMRIX_VERSION;
  facts.buildDate = GetBuildDate();
  facts.supportMail = SUMRIX_SUPPORT_MAIL;
  facts.reportHost = reportHost != nullptr ? reportHost : SUMRIX_CRASH_REPORT_HOST;
  qvex::crash::SetCrashProgramFacts(facts);
}

}  // namespace

void RunStartup(const char* reportHost) {
  // The main thread runs this before anything else, so a plain flag does.
  static bool done = false;
  if (done) return;
  done = true;

  // First of all: a standard stream closed by whoever started the program would otherwise be
  // the number the next file or ring gets, and its output would go there.
  qvex::ReserveStdStreams();
  qvex::THardenLibraryLoading();
  qvex::TInitProcess();
  // The crash handler comes after the hardening (it loads nothing from the current directory) and
  // before any text is written or any operand opened.
  SetProgramFacts(reportHost);
  qvex::crash::InstallExceptionFilter(kCrashTitle);
  // Result lines held back for a pipe or a file still leave when the program crashes.
  qvex::crash::SetCrashFlushHook(&qvex::FlushStdoutAfterCrash);
  qvex::UseWideStdStreams();
}

int RunCrashReportChild(int argc, const char* const* argv, const char* reportHost) {
  qvex::ReserveStdStreams();
  qvex::THardenLibraryLoading();
  SetProgramFacts(reportHost);
  return qvex::crash::RunCrashReportChild(kCrashTitle, argc, argv);
}

}  // namespace sumrix::app
