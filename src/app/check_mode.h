// Check mode (--check): lists of digests read line by line, and every file they name read and
// digested by the run's job, as a run reads its files (reads in flight across files, direct
// reads unless --use_cache). Each file gets its line in list order: "NAME: OK", "NAME: FAILED"
// or "NAME: FAILED open or read"; each list ends with warnings on standard error.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <string>

#include "app/console_writer.h"
#include "app/list_format.h"
#include "app/run_options.h"
#include "hash/file_hasher.h"
#include "hash/reporter.h"

namespace sumrix::app {

// The job's reporter in check mode: it compares each finished digest with the one its list gave
// and prints the file's line through `console`; the job's messages go to standard error.
class CheckReporter final : public hash::Reporter {
 public:
  CheckReporter(ConsoleWriter& console, const RunOptions& options);

  void VPrint(hash::LineKind kind, const qvex::NChar* format, va_list args) override;
  void Result(const qvex::NChar* hex, hash::HashAlgo algo, const qvex::NChar* name) override;
  void FileEnded(bool ok, int openError) override;
  bool Stopped() const override { return console_.Stopped(); }
  void Skipped(hash::SkipScope scope, const qvex::NChar* dir, int32_t length) override {
    console_.Skipped(scope, dir, length);
  }
  void BeforeWait() override { console_.BeforeWait(); }
  void BeforeOpenEndedWait() override { console_.Flush(); }

  // The next file handed to the job: shown as `name`, expected to digest to `hex` (lower-case).
  void Expect(NString name, std::string hex);

  // The counts of the list being checked, cleared by StartList.
  struct Counts {
    uint64_t matched = 0;
    uint64_t mismatched = 0;
    uint64_t unread = 0;
  };
  void StartList() { counts_ = Counts{}; }
  const Counts& counts() const { return counts_; }

  ConsoleWriter& console() { return console_; }

 private:
  // Prints the line of file `name` with `verdict` after it.
  void PrintVerdict(const NString& name, const qvex::NChar* verdict);

  struct Expected {
    NString name;
    std::string hex;
  };

  ConsoleWriter& console_;
  const RunOptions& options_;
  std::deque<Expected> pending_;  // in the job's order: one per file queued and not yet ended
  NString digest_;                // the digest of the file being ended
  NString failure_;               // its failure message, told once its end is known
  NString line_;
  Counts counts_;
};

// Checks the lists argv[first...] ("-": standard input) with `job`, whose reporter is
// `reporter`. Returns the exit code: 0 when every list could be read, had lines to check, and
// every file it named matched (--ignore-missing: every file that exists, and at least one);
// 1 otherwise.
int CheckLists(int argc, const qvex::NChar* const* argv, int first, const RunOptions& options,
               hash::TFileHasher& job, CheckReporter& reporter);

}  // namespace sumrix::app
