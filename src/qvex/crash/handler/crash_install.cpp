// Installing the crash handler: the steps in their fixed order, the system's part through
// crash_platform.h. Normal context.
#include "qvex/crash/handler/crash_install.h"

#include <atomic>
#include <cstring>

#include "qvex/crash/crash_paths.h"
#include "qvex/crash/exception_state.h"
#include "qvex/crash/handler/crash_handler.h"
#include "qvex/crash/handler/crash_platform.h"
#include "qvex/process_start.h"
#include "qvex/text/utf.h"

namespace qvex::crash {
namespace {

ProgramFacts programFacts;
// Where the executable's facts stand: nothing due before installation; left for their first
// need (DeferExecutableFacts); being read; read.
enum ExecutableFactsState : int32_t { kFactsNotDue, kFactsPending, kFactsReading, kFactsRead };
std::atomic<int32_t> executableFacts{kFactsNotDue};

// The crash message; the e-mail address goes between the two halves.
constexpr char kMessageHead[] =
    "An exception occured.\r\nThe exception info saved to \r\n %s\r\n %s.\r\n\r\n"
    "Please send these files (with occurrence situation) to ";
constexpr char kMessageTail[] = ".\r\n\r\nThe saved folder will be opened, if 'OK' is pushed.";

char* NarrowDup(const char* text) {
  const size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

NChar* NativeDup(const NChar* text) {
  const size_t n = NLen(text);
  NChar* copy = new NChar[n + 1];
  std::memcpy(copy, text, (n + 1) * sizeof(NChar));
  return copy;
}

// A UTF-8 text as a new native text (templates, so that only the branch of the native type is
// compiled).
template <class C>
C* NativeFromUtf8(const char* utf8) {
  if constexpr (sizeof(C) == 1) {
    return NarrowDup(utf8);
  } else {
    return Utf8ToUtf16Dup<C>(utf8);
  }
}

// A native text as a new UTF-8 text.
template <class C>
char* Utf8FromNative(const C* text) {
  if constexpr (sizeof(C) == 1) {
    return NarrowDup(text);
  } else {
    return Utf16ToUtf8Dup(text);
  }
}

// The message format with the address in it; a '%' in the address is doubled, so that it
// cannot take an argument of the format.
NChar* NewMessageFormat(const char* mail) {
  size_t percents = 0;
  for (const char* p = mail; *p != 0; ++p) percents += *p == '%';
  const size_t mailLength = std::strlen(mail);
  const size_t length = sizeof kMessageHead - 1 + mailLength + percents + sizeof kMessageTail;
  char* text = new char[length];
  char* out = text;
  std::memcpy(out, kMessageHead, sizeof kMessageHead - 1);
  out += sizeof kMessageHead - 1;
  for (const char* p = mail; *p != 0; ++p) {
    *out++ = *p;
    if (*p == '%') *out++ = '%';
  }
  std::memcpy(out, kMessageTail, sizeof kMessageTail);
  NChar* native = NativeFromUtf8<NChar>(text);
  delete[] text;
  return native;
}

// Step 13: the executable file's size, time and fingerprint, read from a view of it.
void ReadFileFacts(ExceptionState& s) {
  ExecutableView view;
  if (!OpenExecutableView(&view)) return;
  uint64_t digest = 0;
  const bool computed = ComputeFingerprint(view.bytes, view.size, &digest, view.slotOffset);
  s.exeSize = static_cast<uint32_t>(view.size);
  s.exeTime = view.lastWrite;
  if (computed) FormatFingerprint(digest, s.fingerprint);
  CloseExecutableView(&view);
}

// A new native text of `folder` joined with `name`; empty when there is no folder or the path
// does not fit.
NChar* NewCrashPath(const NChar* folder, const NChar* name) {
  const int32_t capacity = static_cast<int32_t>(NLen(folder) + NLen(name) + 2);
  NChar* path = new NChar[capacity];
  JoinCrashPath<NChar>(path, capacity, folder, name, kPathSep);
  return path;
}

}  // namespace

void SetCrashProgramFacts(const ProgramFacts& facts) {
  programFacts = facts;
}

namespace {

// The steps of installation; the handlers are registered only when `install` is set.
void FillExceptionState(const NChar* title, bool install) {
  ExceptionState& s = MutableExceptionState();
  if (title == nullptr) title = NT("");
  s.startTime = LocalTimeNow();                    // 1
  if (install) RegisterInvalidParameterHandler();  // 2
  s.caption = NativeDup(title);                    // 3
  s.logTitle = Utf8FromNative<NChar>(title);
  s.messageFormat = NewMessageFormat(programFacts.supportMail);   // 4
  s.dumpType.store(kInitialDumpType, std::memory_order_relaxed);  // 5
  s.version = NarrowDup(programFacts.version);                    // 6
  s.buildDate = NarrowDup(programFacts.buildDate);
  s.underWine = TIsWine();  // 7
  const bool deferFacts = DeferExecutableFacts();
  if (!deferFacts) s.onNetwork = ExecutableOnNetwork();  // 8
  SetExceptionFilePaths();                               // 9
  char osText[1024];                                     // 10
  FormatOsText(osText, sizeof osText, ReadOsVersion());
  s.osText = NarrowDup(osText);
  s.reportHost = NarrowDup(programFacts.reportHost != nullptr ? programFacts.reportHost : "");
  s.moduleBase = ExecutableBase();       // 11
  if (install) RegisterCrashHandler(s);  // 12

  // 13: a crash from here on finds the size, time and fingerprint still empty.
  if (deferFacts) {
    executableFacts.store(kFactsPending);
  } else {
    executableFacts.store(kFactsReading);
    ReadFileFacts(s);
    executableFacts.store(kFactsRead);
  }
}

}  // namespace

int InstallExceptionFilter(const NChar* title) {
  FillExceptionState(title, true);
  return 1;  // 14
}

void LoadExceptionState(const NChar* title) {
  FillExceptionState(title, false);
}

int SetExceptionFilePaths() {
  ExceptionState& s = MutableExceptionState();
  NChar* folder = NewCrashFolder();
  s.folder = folder != nullptr ? folder : NativeDup(NT(""));
  s.logName = NativeDup(kCrashLogName);
  s.logPath = NewCrashPath(s.folder, s.logName);
  s.dumpName = NativeDup(kCrashDumpName);
  s.dumpPath = NewCrashPath(s.folder, s.dumpName);
  return 1;
}

void ReadExecutableFacts() {
  int32_t pending = kFactsPending;
  if (!executableFacts.compare_exchange_strong(pending, kFactsReading)) return;
  ExceptionState& s = MutableExceptionState();
  s.onNetwork = ExecutableOnNetwork();
  ReadFileFacts(s);
  executableFacts.store(kFactsRead);
}

const char* ExeFingerprintText() {
  ReadExecutableFacts();
  return GetExceptionState().fingerprint;
}

}  // namespace qvex::crash
