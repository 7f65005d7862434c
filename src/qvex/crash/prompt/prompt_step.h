// The prompt step after a crash, with the system's part behind PromptActions: whether the report
// upload is offered, the question, the upload on Yes, and the crash folder opened in every case.
// Normal context on POSIX, where a child process runs it; crash context on Windows, where the
// faulting thread does.
#pragma once

#include <cstdint>

#include "qvex/native_text.h"

namespace qvex::crash {

// The answer of a Yes/No question that means Yes (IDYES).
inline constexpr int kAnswerYes = 6;
// An exception code that is never reported.
inline constexpr uint32_t kUnreportedCode = 0xC000071F;
// The characters of the message text, terminator included.
inline constexpr int32_t kMessageChars = 1024;

// What the step knows of the crash and the process.
struct PromptFacts {
  uint32_t code = 0;           // the exception code
  bool foreignModule = false;  // the stack listing's verdict
  bool underWine = false;
  bool onNetwork = false;               // the executable was started from a network location
  bool reportHost = false;              // the build names a server to send reports to
  const NChar* messageFormat = NT("");  // two "%s": the log's and the dump's path
  const NChar* logPath = NT("");
  const NChar* dumpPath = NT("");
  const NChar* folder = NT("");  // the crash folder and the two file names in it
  const NChar* logName = NT("");
  const NChar* dumpName = NT("");
};

// The system's part of the step.
class PromptActions {
 public:
  // The executable's own integrity check (worked out once per process).
  virtual bool IntegrityIntact() = 0;
  // Shows `text` with Yes and No and returns the answer: kAnswerYes for Yes.
  virtual int AskYesNo(const NChar* text) = 0;
  // Sends the crash report.
  virtual void Upload(uint32_t code) = 0;
  // Readies the shell for the folder (COM on Windows, when start-up did not).
  virtual void PrepareShell() = 0;
  // Opens `folder` with `count` of its files selected; its result is not used.
  virtual bool OpenFolder(const NChar* folder, const NChar* const* names, int count) = 0;

 protected:
  ~PromptActions() = default;
};

// The message text: `format` with the two paths, cut at kMessageChars - 1 characters and
// terminated, into `buf` of kMessageChars characters. Returns its length.
int32_t FormatCrashMessage(NChar* buf, const NChar* format, const NChar* logPath,
                           const NChar* dumpPath);

// True when the upload is offered: the build names a server, and then, tested in this order
// until one fails, the integrity check passes, the executable is not on the network, the process
// is not under Wine, no foreign module was blamed, and the code is not kUnreportedCode.
bool UploadOffered(const PromptFacts& facts, PromptActions& actions);

// The step itself: the message, the question and the upload when offered (Upload only on Yes),
// then the folder with the log and the dump selected, whatever happened before.
void RunPromptStep(const PromptFacts& facts, PromptActions& actions);

}  // namespace qvex::crash
