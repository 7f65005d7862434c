// The reporter of --format and --tag: result lines in a list format that other tools read, and
// nothing else on standard output.
#pragma once

#include <cstdarg>

#include "app/console_writer.h"
#include "app/list_format.h"
#include "app/run_options.h"
#include "hash/reporter.h"

namespace sumrix::app {

// Writes each file's line in `format` (kGnu or kBsd) through `console`, held back and batched as
// result lines are. Header lines are left out; failures, verbose lines and the total go to
// standard error, the total without the blank line before it.
class ListWriter final : public hash::Reporter {
 public:
  ListWriter(ConsoleWriter& console, ListFormat format, bool zero)
      : console_(console), format_(format), zero_(zero) {}

  void VPrint(hash::LineKind kind, const qvex::NChar* format, va_list args) override;
  void Result(const qvex::NChar* hex, hash::HashAlgo algo, const qvex::NChar* name) override;
  bool Stopped() const override { return console_.Stopped(); }
  void Skipped(hash::SkipScope scope, const qvex::NChar* dir, int32_t length) override {
    console_.Skipped(scope, dir, length);
  }
  void BeforeWait() override { console_.BeforeWait(); }
  void BeforeOpenEndedWait() override { console_.Flush(); }

 private:
  ConsoleWriter& console_;
  const ListFormat format_;
  const bool zero_;
  NString line_;  // the line being made; keeps its capacity from line to line
};

}  // namespace sumrix::app
