// Check mode: one list after the other, each streamed through the job line by line.
#include "app/check_mode.h"

#include <utility>

#include "app/info_texts.h"
#include "app/list_reader.h"
#include "hash/stdin_hasher.h"
#include "qvex/input_stream.h"
#include "qvex/sys_error.h"
#include "qvex/text/format.h"
#include "qvex/text/line_escape.h"
#include "qvex/unique_file.h"

namespace sumrix::app {

using hash::HashAlgo;
using qvex::NChar;

namespace {

bool SameDigest(const NString& computed, const std::string& listed) {
  if (computed.size() != listed.size()) return false;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (computed[i] != static_cast<NChar>(listed[i])) return false;
  }
  return true;
}

// One message on standard error, formatted as the job's messages are.
void Tell(ConsoleWriter& console, const NChar* format, ...) {
  va_list args;
  va_start(args, format);
  const NString text = FormatMessage(format, args);
  va_end(args);
  // What standard output holds back comes first, as it would in one stream.
  console.Flush();
  WriteStderrMessage(text);
}

// "1 line is" / "2 lines are": the warnings count in words, as the other checkers print them.
void TellCount(ConsoleWriter& console, uint64_t n, const NChar* one, const NChar* many) {
  Tell(console, NT("WARNING: %lld %s\n"), static_cast<long long>(n), n == 1 ? one : many);
}

}  // namespace

CheckReporter::CheckReporter(ConsoleWriter& console, const RunOptions& options)
    : console_(console), options_(options) {}

void CheckReporter::VPrint(hash::LineKind kind, const NChar* format, va_list args) {
  NString text = FormatMessage(format, args);
  if (kind == hash::LineKind::kFailure && !pending_.empty()) {
    // Told once the file's end shows whether it counts: a missing file may be ignored.
    failure_ += text;
    return;
  }
  console_.Flush();
  WriteStderrMessage(text);
}

void CheckReporter::Result(const NChar* hex, HashAlgo, const NChar*) {
  digest_.assign(hex);
}

void CheckReporter::FileEnded(bool ok, int openError) {
  if (pending_.empty()) return;  // not a listed file: nothing else is handed to the job
  const Expected file = std::move(pending_.front());
  pending_.pop_front();
  const bool status = options_.checkReport == CheckReport::kStatus;
  if (ok && SameDigest(digest_, file.hex)) {
    ++counts_.matched;
    if (!status && options_.checkReport != CheckReport::kQuiet) PrintVerdict(file.name, NT(": OK"));
  } else if (ok) {
    ++counts_.mismatched;
    if (!status) PrintVerdict(file.name, NT(": FAILED"));
  } else if (!(options_.ignoreMissing && qvex::IsNotFoundError(openError))) {
    ++counts_.unread;
    // Why a file could not be read is told even with --status, as the other checkers tell it.
    if (!failure_.empty()) {
      console_.Flush();
      WriteStderrMessage(failure_);
    }
    if (!status) PrintVerdict(file.name, NT(": FAILED open or read"));
  }
  digest_.clear();
  failure_.clear();
}

void CheckReporter::Expect(NString name, std::string hex) {
  pending_.push_back({std::move(name), std::move(hex)});
}

void CheckReporter::PrintVerdict(const NString& name, const NChar* verdict) {
  line_ = name;
  line_ += verdict;
  if (options_.zero) {
    line_ += NT('\0');  // names as they are, for a reader that splits at NUL
  } else if (qvex::HasControlChar(line_.data(), line_.size())) {
    line_ = qvex::EscapeLine(line_.data(), line_.size()) + NT('\n');
  } else {
    line_ += NT('\n');
  }
  console_.WriteLine(hash::LineKind::kResult, line_.data(), line_.size());
}

namespace {

// Checks one list from `input`; `listName` is how messages name it. True when the list passes.
bool CheckList(qvex::FileHandle input, const NChar* listName, bool listIsStdin,
               const RunOptions& options, hash::TFileHasher& job, CheckReporter& reporter,
               ConsoleWriter& console) {
  const HashAlgo given = options.algoGiven ? options.algo : HashAlgo::none;
  const bool status = options.checkReport == CheckReport::kStatus;
  ListReader reader(input, options.zero ? '\0' : '\n');
  reporter.StartList();
  NString directory;  // the last header's, for the own result lines under it
  NString name;
  uint64_t lineNumber = 0;
  uint64_t malformed = 0;
  uint64_t entries = 0;
  bool failed = false;
  std::string_view line;
  bool tooLong = false;
  while (!reporter.Stopped() && reader.Next(&line, &tooLong)) {
    ++lineNumber;
    ListLine parsed;
    if (tooLong) {
      parsed.kind = ListLine::Kind::kMalformed;
    } else {
      parsed = ParseListLine(line, !options.zero, given, static_cast<char>(qvex::kPathSep));
    }
    switch (parsed.kind) {
      case ListLine::Kind::kSkip:
        continue;
      case ListLine::Kind::kHeader:
        directory = NativeName(parsed.name);
        continue;
      case ListLine::Kind::kMalformed:
        ++malformed;
        if (options.checkReport == CheckReport::kWarn) {
          // After the lines of the files listed before it, as it would come reading one by one.
          job.FinishQueued(false);
          Tell(console, NT("%s: %lld: improperly formatted checksum line\n"), listName,
               static_cast<long long>(lineNumber));
        }
        continue;
      case ListLine::Kind::kAmbiguous: {
        // Guessing could report a good file as damaged: the user names the algorithm.
        job.FinishQueued(false);
        const NString hex = NativeName(parsed.hex);
        Tell(console, NT("%s: %lld: %lld hex digits fit both %s and %s: name one (--%s or --%s)\n"),
             listName, static_cast<long long>(lineNumber), static_cast<long long>(hex.size()),
             hash::AlgoName(parsed.algo), hash::AlgoName(parsed.other), hash::AlgoName(parsed.algo),
             hash::AlgoName(parsed.other));
        failed = true;
        break;
      }
      case ListLine::Kind::kEntry:
        ++entries;
        name = NativeName(parsed.name);
        if (parsed.underHeader) name.insert(0, directory);
        reporter.Expect(name, std::move(parsed.hex));
        if (name == NT("-")) {
          if (listIsStdin) {
            job.FinishQueued(false);
            reporter.Print(hash::LineKind::kFailure,
                           NT("Can't read \"-\": standard input is the list being read\n"));
            reporter.FileEnded(false, 0);
          } else {
            hash::HashStdin(job, name.c_str(), parsed.algo);
          }
        } else {
          const qvex::FileRef file{qvex::kInvalidFile, name.c_str(), 0, false, false};
          job.QueueFile(file, false, name.c_str(), parsed.algo);
        }
        continue;
    }
    break;  // an ambiguous line ends the list
  }
  job.FinishQueued(false);
  if (reader.Failed() != 0) {
    Tell(console, NT("Can't read the list \"%s\" (%d)\n"), listName, reader.Failed());
    failed = true;
  }
  if (reporter.Stopped()) return false;

  const CheckReporter::Counts& counts = reporter.counts();
  if (entries == 0 && !failed) {
    Tell(console, NT("%s: no properly formatted checksum lines found\n"), listName);
    return false;
  }
  if (!status) {
    if (malformed > 0) {
      TellCount(console, malformed, NT("line is improperly formatted"),
                NT("lines are improperly formatted"));
    }
    if (counts.unread > 0) {
      TellCount(console, counts.unread, NT("listed file could not be read"),
                NT("listed files could not be read"));
    }
    if (counts.mismatched > 0) {
      TellCount(console, counts.mismatched, NT("computed checksum did NOT match"),
                NT("computed checksums did NOT match"));
    }
    if (options.ignoreMissing && counts.matched == 0 && !failed) {
      Tell(console, NT("%s: no file was verified\n"), listName);
    }
  }
  return !failed && counts.matched > 0 && counts.mismatched == 0 && counts.unread == 0 &&
         (!options.strict || malformed == 0);
}

}  // namespace

int CheckLists(int argc, const NChar* const* argv, int first, const RunOptions& options,
               hash::TFileHasher& job, CheckReporter& reporter) {
  ConsoleWriter& console = reporter.console();
  bool allPassed = true;
  for (int i = first; i < argc && !reporter.Stopped(); ++i) {
    const NChar* listName = argv[i];
    const bool isStdin = listName[0] == NT('-') && listName[1] == 0;
    const qvex::UniqueFile opened(isStdin ? qvex::kInvalidFile : qvex::OpenSequential(listName));
    const qvex::FileHandle input = isStdin ? qvex::StdinHandle() : opened.get();
    if (input == qvex::kInvalidFile) {
      Tell(console, NT("Can't open the list \"%s\" (%d)\n"), listName, qvex::LastSysError());
      allPassed = false;
      continue;
    }
    if (!CheckList(input, listName, isStdin, options, job, reporter, console)) allPassed = false;
  }
  return allPassed ? 0 : 1;
}

}  // namespace sumrix::app
