// The entry: options, the run's set-up, the operand loop and the total line.
#include "app/sumrix_main.h"

#include <memory>

#include "app/check_mode.h"
#include "app/console_writer.h"
#include "app/info_texts.h"
#include "app/list_format.h"
#include "app/list_writer.h"
#include "app/progress_line.h"
#include "app/run_options.h"
#include "app/startup.h"
#include "hash/file_hasher.h"
#include "hash/tree_walk.h"
#include "qvex/full_path.h"
#include "qvex/process_start.h"
#include "qvex/status_line.h"
#include "qvex/sys_error.h"
#include "qvex/text/path_join.h"
#include "qvex/tick.h"

namespace sumrix::app {

using hash::LineKind;
using qvex::NChar;

namespace {

// `rc`, unless standard output failed on the way: then that failure is told on standard error and
// the code is 1.
int ExitCode(ConsoleWriter& console, int rc) {
  console.Finish();
  return console.Stopped() ? PrintOutputFailure(console.WriteError()) : rc;
}

void PrintTotal(const hash::TFileHasher& job, uint64_t startTick, hash::Reporter& console) {
  const uint64_t elapsed = qvex::TGetTick64() - startTick;
  const double seconds = static_cast<double>(elapsed) / 1000.0;
  const double mib = static_cast<double>(job.ByteCount()) / 1048576.0;
  const double rate = seconds == 0.0 ? 0.0 : mib / seconds;
  console.Print(LineKind::kTotal, NT("\nTotal: %lldfiles, %.1fMiB, %.1fsec, %.1fMiB/s\n"),
                static_cast<long long>(job.FileCount()), mib, seconds, rate);
}

// Hashes every operand from argv[first] on, in order, until the end or the first failure that
// stops the run. True when every file the operands name was hashed.
bool WalkOperands(int argc, const NChar* const* argv, int first, const RunOptions& options,
                  hash::TFileHasher& job, hash::Reporter& console) {
  constexpr int32_t kBufferChars = hash::kPathChars + 1;
  // The first buffer keeps room for the long-path prefix of the platform (at most 6 characters)
  // and for the "*" that turns a directory into a search pattern.
  constexpr uint32_t kFullPathRoom = hash::kPathChars - 8;
  std::unique_ptr<NChar[]> fullPath(new NChar[kBufferChars]);
  std::unique_ptr<NChar[]> walkPath(new NChar[kBufferChars]);
  fullPath[0] = walkPath[0] = 0;

  hash::TreeWalker walker(job, console, {options.recursive, options.stopOnFailure});
  const bool listFormat = options.format != ListFormat::kOwn;
  NString prefix;
  bool failed = false;  // an operand that could not be made a path
  int i = first;
  // Output that cannot be written ends the run even with non-stop: nothing could be reported.
  for (; i < argc && !console.Stopped(); ++i) {
    const NChar* operand = argv[i];
    if (operand[0] == NT('-') && operand[1] == 0) {
      if (!walker.HashStdin(operand) && options.stopOnFailure) break;
      continue;
    }
    int32_t filePart = -1;
    if (qvex::FullPathName(operand, fullPath.get(), kFullPathRoom, &filePart) == 0) {
      failed = true;
      if (!options.stopOnFailure) continue;
      console.Print(LineKind::kFailure, NT("GetFullPathNameW(%d) \"%s\"\n"), qvex::LastSysError(),
                    operand);
      break;
    }
    const int32_t displayOffset = qvex::PrefixLongPath(fullPath.get());
    const qvex::PathKind kind = qvex::QueryPathKind(fullPath.get());
    int err = qvex::LastSysError();
    if (kind == qvex::PathKind::kDirectory) qvex::JoinPath(fullPath.get(), nullptr, NT("*"));

    // The walk works on the second buffer and needs the index of the pattern's last component.
    const uint32_t n =
        qvex::FullPathName(fullPath.get(), walkPath.get(), hash::kPathChars, &filePart);
    if (n == 0) err = qvex::LastSysError();
    if (n == 0 || filePart < 0) {
      // A path that ends in a separator and names no directory has no file part.
      failed = true;
      console.Print(LineKind::kFailure, NT("GetFullPathNameW2(%d) \"%s\"\n"), err, operand);
      if (options.stopOnFailure) break;
      continue;
    }
    if (listFormat) {
      prefix = OperandPrefix(operand, kind == qvex::PathKind::kDirectory);
      walker.SetShownPrefix(prefix.c_str());
    }
    if (!walker.WalkDir(walkPath.get(), filePart, displayOffset) && options.stopOnFailure) break;
  }
  // The loop ended at a failure with operands left.
  if (i + 1 < argc && !console.Stopped()) console.Skipped(hash::SkipScope::kRun, nullptr, 0);
  return !failed && !walker.Failed() && job.FailCount() == 0;
}

}  // namespace

int SumrixMain(int argc, const NChar* const* argv) {
  if (argc <= 1) {
    // Started from the desktop shell, the window would close before anyone could read the texts.
    const bool desktop = qvex::StartedFromDesktop();
    if (desktop) qvex::SetupDesktopConsole();
    PrintVersion();
    WriteStderr(NT("\n"));
    WriteStderr(kUsageText);
    if (!desktop) return -1;
    WriteStderr(NT("\n  Push Any Key ... "));
    qvex::WaitForAnyKey();
    return 0;
  }

  RunOptions options;
  int firstOperand = 0;
  switch (ParseOptions(argc, argv, &options, &firstOperand)) {
    case ParseOutcome::kRun:
      break;
    case ParseOutcome::kVersion:
      return PrintVersion();
    case ParseOutcome::kSelf:
      return PrintBuildReport();
    case ParseOutcome::kHelp:
      return PrintHelp();
    case ParseOutcome::kBadOption:
      return PrintUsage();
    case ParseOutcome::kUnknown:
      WriteStderr(NT("unknown option '"));
      WriteStderr(argv[firstOperand]);
      WriteStderr(NT("'\n"));
      return PrintUsage();
    case ParseOutcome::kNoOperand:
      WriteStderr(kUsageText);
      return -1;
  }
  if (const NChar* conflict = OptionConflict(options)) {
    WriteStderr(conflict);
    return PrintUsage();
  }
  // -z alone asks for lines another tool splits at NUL: the GNU form is the one they read.
  if (options.zero && !options.check && options.format == ListFormat::kOwn) {
    options.format = ListFormat::kGnu;
  }
  ConsoleWriter console;
  // The reporter of the mode: result lines as they are, in a list format, or checked.
  ListWriter listWriter(console, options.format, options.zero);
  CheckReporter checker(console, options);
  hash::Reporter& reporter = options.check ? checker
                             : options.format != ListFormat::kOwn
                                 ? static_cast<hash::Reporter&>(listWriter)
                                 : console;
  if (!CheckReadSettings(options, reporter)) return ExitCode(console, PrintUsage());

  hash::TFileHasher job(reporter, options.useCache ? hash::kUseCache : 0, options.ioUnit,
                        options.ovl, JobCount(options));
  job.SetVerbose(options.verbose);
  job.SetRefill(options.refill);
  if (!job.Hasher().Init(options.algo)) {
    reporter.Print(LineKind::kFailure, NT("Can't set up the %s digest\n"),
                   hash::AlgoName(options.algo));
    return -1;
  }
  if (!job.Setup()) {
    reporter.Print(LineKind::kFailure, NT("Can't allocate %lld bytes of read buffers (%d)\n"),
                   static_cast<long long>(uint64_t{options.ovl} * options.ioUnit),
                   qvex::LastSysError());
    return ExitCode(console, -1);
  }
  // The progress line is for a person at a terminal: a file or a pipe gets nothing of it.
  std::unique_ptr<ProgressLine> progress;
  if (options.progress && qvex::StderrIsTerminal()) {
    progress = std::make_unique<ProgressLine>(job);
    console.PrepareProgress();
    job.SetProgress(progress.get());
  }
  if (options.check) {
    return ExitCode(console, CheckLists(argc, argv, firstOperand, options, job, checker));
  }

  const uint64_t startTick = qvex::TGetTick64();
  const bool allHashed = WalkOperands(argc, argv, firstOperand, options, job, reporter);
  if (!console.Stopped()) PrintTotal(job, startTick, reporter);
  // A file or an operand that failed makes the run's result a failure, also with non-stop.
  return ExitCode(console, allHashed ? 0 : 1);
}

}  // namespace sumrix::app
