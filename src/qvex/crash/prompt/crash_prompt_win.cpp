// Windows body of crash_prompt.h: the prompt step on the faulting thread, with a message box for
// the question, WinINet for the upload and the shell for the folder. There is no report child.
#include <windows.h>
// After windows.h, which these need.
#include <softpub.h>
#include <wintrust.h>

#include "qvex/crash/exception_state.h"
#include "qvex/crash/fingerprint.h"
#include "qvex/crash/handler/crash_install.h"
#include "qvex/crash/prompt/crash_prompt.h"
#include "qvex/crash/prompt/folder_open_win.h"
#include "qvex/crash/prompt/prompt_step.h"
#include "qvex/crash/upload/crash_upload.h"
#include "qvex/process_start.h"

namespace qvex::crash {
namespace {

// The executable's Authenticode signature checked by WinVerifyTrust, from what the system has at
// hand: no revocation check over the network while a crash waits.
bool ExecutableSignatureTrusted() {
  const wchar_t* path = TGetExePathW();
  if (path == nullptr || path[0] == 0) return false;
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result == ERROR_SUCCESS;
}

class WinPromptActions final : public PromptActions {
 public:
  explicit WinPromptActions(const ExceptionState& state) : state_(state) {}

  // The signature, then the fingerprint the build stamped. Asked once: the prompt step runs
  // once per process.
  bool IntegrityIntact() override {
    return ExecutableSignatureTrusted() && FingerprintIntact(ExeFingerprintText());
  }
  int AskYesNo(const NChar* text) override { return RunMessageBoxOnThread(text, state_.caption); }
  void Upload(uint32_t code) override { UploadCrashReport(code); }
  // The shell's folder view needs COM on this thread; start-up initialised it unless the crash
  // came before that.
  void PrepareShell() override {
    if (!TIsProcessInitialized()) CoInitialize(nullptr);
  }
  bool OpenFolder(const NChar* folder, const NChar* const* names, int count) override {
    return OpenFolderAndSelect(folder, names, count);
  }

 private:
  const ExceptionState& state_;
};

}  // namespace

void RunCrashPrompt(uint32_t code, bool foreignModule, WrittenCrashFiles) {
  const ExceptionState& state = GetExceptionState();
  if (state.promptShown.exchange(true)) return;
  WinPromptActions actions(state);
  RunPromptStep(CrashPromptFacts(state, code, foreignModule), actions);
}

}  // namespace qvex::crash
