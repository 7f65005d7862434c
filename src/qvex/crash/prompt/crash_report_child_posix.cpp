// The report child of the POSIX crash path: the prompt step in a process of its own, with the
// terminal for the question, libcurl for the upload and the desktop for the folder.
#include "qvex/crash/exception_state.h"
#include "qvex/crash/fingerprint.h"
#include "qvex/crash/handler/crash_install.h"
#include "qvex/crash/prompt/crash_prompt.h"
#include "qvex/crash/prompt/crash_report_child.h"
#include "qvex/crash/prompt/folder_open_posix.h"
#include "qvex/crash/prompt/prompt_step.h"
#include "qvex/crash/prompt/report_handoff_posix.h"
#include "qvex/crash/prompt/terminal_question_posix.h"
#include "qvex/crash/upload/crash_upload.h"

namespace qvex::crash {
namespace {

class PosixPromptActions final : public PromptActions {
 public:
  explicit PosixPromptActions(const ExceptionState& state) : state_(state) {}

  // The executable's fingerprint, as this child computes it from the same image.
  bool IntegrityIntact() override { return FingerprintIntact(ExeFingerprintText()); }
  int AskYesNo(const NChar* text) override { return AskOnTerminal(state_.caption, text); }
  void Upload(uint32_t code) override { UploadCrashReport(code); }
  void PrepareShell() override {}
  bool OpenFolder(const NChar* folder, const NChar* const* names, int count) override {
    return ShowFolderItems(folder, names, count);
  }

 private:
  const ExceptionState& state_;
};

bool childTaken = false;

}  // namespace

bool IsCrashReportChild(int argc, const char* const* argv) {
  ReportHandoff handoff;
  if (!childTaken) childTaken = TakeReportHandoff(argc, argv, &handoff);
  return childTaken;
}

int RunCrashReportChild(const NChar* title, int, const char* const*) {
  if (!childTaken) return 2;
  LoadExceptionState(title);
  const ExceptionState& state = GetExceptionState();
  const ReportHandoff& handed = HandedReport();
  PosixPromptActions actions(state);
  RunPromptStep(CrashPromptFacts(state, handed.code, handed.foreignModule), actions);
  return 0;
}

}  // namespace qvex::crash
