// The report child of the POSIX crash path: the prompt step in a process of its own, with the
// terminal for the question, libcurl for the upload and the desktop for the folder.
#include <cstdlib>
#include <cstring>

#include "qvex/crash/crash_prompt.h"
#include "qvex/crash/crash_upload.h"
#include "qvex/crash/exception_state.h"
#include "qvex/crash/fingerprint.h"
#include "qvex/crash/folder_open_posix.h"
#include "qvex/crash/prompt_step.h"
#include "qvex/crash/terminal_question_posix.h"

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

bool HexCode(const char* text, uint32_t* code) {
  if (std::strlen(text) != 8) return false;
  uint32_t value = 0;
  for (const char* p = text; *p != 0; ++p) {
    const char c = *p;
    const uint32_t digit = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                  : 16;
    if (digit == 16) return false;
    value = value << 4 | digit;
  }
  *code = value;
  return true;
}

}  // namespace

bool IsCrashReportChild(int argc, const char* const* argv) {
  uint32_t code = 0;
  return argc == 4 && std::strcmp(argv[1], kCrashReportChildArg) == 0 && HexCode(argv[2], &code) &&
         (std::strcmp(argv[3], "0") == 0 || std::strcmp(argv[3], "1") == 0);
}

int RunCrashReportChild(const NChar* title, int argc, const char* const* argv) {
  if (!IsCrashReportChild(argc, argv)) return 2;
  LoadExceptionState(title);
  const ExceptionState& state = GetExceptionState();

  uint32_t code = 0;
  HexCode(argv[2], &code);
  PosixPromptActions actions(state);
  RunPromptStep(CrashPromptFacts(state, code, argv[3][0] == '1'), actions);
  return 0;
}

}  // namespace qvex::crash
