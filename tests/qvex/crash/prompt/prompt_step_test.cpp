// The prompt step through fake system actions: when the question is asked, what Yes and No do,
// that the folder opens in every case, and the message text's limit.
#include "qvex/crash/prompt/prompt_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvex::crash {
namespace {

using NString = std::basic_string<NChar>;

// Stands in for the system: each action notes its name in the log, so one comparison of the log
// checks both which actions ran and their order. The two public settings, intact and answer, steer
// RunPromptStep, and the other fields keep the arguments it passed.
class FakeActions : public PromptActions {
 public:
  bool intact = true;
  int answer = kAnswerYes;
  std::vector<std::string> log;  // the calls in order
  NString asked;
  uint32_t uploaded = 0;
  NString folder;
  std::vector<NString> names;

  bool IntegrityIntact() override {
    log.push_back("integrity");
    return intact;
  }
  int AskYesNo(const NChar* text) override {
    log.push_back("ask");
    // The text is copied, so the test can still compare it after RunPromptStep has returned and
    // its buffer is gone.
    asked = text;
    return answer;
  }
  void Upload(uint32_t code) override {
    log.push_back("upload");
    uploaded = code;
  }
  void PrepareShell() override { log.push_back("shell"); }
  bool OpenFolder(const NChar* f, const NChar* const* n, int count) override {
    log.push_back("open");
    folder = f;
    names.assign(n, n + count);
    return true;
  }
};

// Facts under which the question is asked and, with the fake's default answer, the upload runs.
// Each row of the table then changes one thing, so a different log can be put down to that change
// alone.
PromptFacts Facts() {
  PromptFacts f;
  f.code = 0xC0000005;
  f.reportHost = true;
  f.messageFormat = NT("saved to %s and %s.");
  f.logPath = NT("T/sumrix_exception.log");
  f.dumpPath = NT("T/sumrix_exception.dmp");
  f.folder = NT("T/");
  f.logName = NT("sumrix_exception.log");
  f.dumpName = NT("sumrix_exception.dmp");
  return f;
}

TEST(PromptStepTest, WhatIsShownAndWhatIsOpened) {
  using Log = std::vector<std::string>;
  const Log asked = {"integrity", "ask", "upload", "shell", "open"};
  const Log declined = {"integrity", "ask", "shell", "open"};
  const Log passed = {"integrity", "shell", "open"};  // checked, not offered
  const Log silent = {"shell", "open"};               // not even checked
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each gets the facts
    // and the actions, so a row can alter either side.
    void (*change)(PromptFacts&, FakeActions&);
    Log expected;
  } rows[] = {
      {"all conditions hold, Yes", [](PromptFacts&, FakeActions&) {}, asked},
      {"all conditions hold, No", [](PromptFacts&, FakeActions& a) { a.answer = 7; }, declined},
      {"box failed (answer 0)", [](PromptFacts&, FakeActions& a) { a.answer = 0; }, declined},
      {"foreign module", [](PromptFacts& f, FakeActions&) { f.foreignModule = true; }, passed},
      {"code C000071F", [](PromptFacts& f, FakeActions&) { f.code = 0xC000071F; }, passed},
      {"under Wine", [](PromptFacts& f, FakeActions&) { f.underWine = true; }, passed},
      {"on the network", [](PromptFacts& f, FakeActions&) { f.onNetwork = true; }, passed},
      {"integrity check fails", [](PromptFacts&, FakeActions& a) { a.intact = false; }, passed},
      {"no report server built in", [](PromptFacts& f, FakeActions&) { f.reportHost = false; },
       silent},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PromptFacts facts = Facts();
    FakeActions actions;
    row.change(facts, actions);
    RunPromptStep(facts, actions);
    EXPECT_EQ(actions.log, row.expected);
    // Zero means that no upload took place. Whether one was due is settled by the log above; this
    // only checks that the exception code arrives unchanged.
    if (actions.uploaded != 0) {
      EXPECT_EQ(actions.uploaded, 0xC0000005u);
    }
    if (!actions.asked.empty()) {
      EXPECT_EQ(actions.asked, NT("saved to T/sumrix_exception.log and T/sumrix_exception.dmp."));
    }
    // These two checks stand outside any condition: declined, passed and silent rows must open the
    // same folder with the same two names.
    EXPECT_EQ(actions.folder, NT("T/"));
    EXPECT_EQ(actions.names,
              (std::vector<NString>{NT("sumrix_exception.log"), NT("sumrix_exception.dmp")}));
  }
}

TEST(PromptStepTest, MessageIsCutAt1023Characters) {
  const NString longPath(2000, NT('p'));
  NChar text[kMessageChars + 8];
  // The eight extra characters and the filling make a write past the limit visible: the terminator
  // belongs at kMessageChars - 1, and the next character must still be '#'.
  for (auto& c : text) c = NT('#');
  const int32_t n = FormatCrashMessage(text, NT("A %s B %s."), longPath.c_str(), NT("dump"));
  EXPECT_EQ(n, kMessageChars - 1);
  EXPECT_EQ(text[kMessageChars - 1], 0);
  EXPECT_EQ(text[kMessageChars], NT('#'));
  EXPECT_EQ(NString(text, 2), NT("A "));
  // "A " takes two characters and the path fills the other 1021 up to the terminator, so " B
  // dump." is lost entirely.
  EXPECT_EQ(text[kMessageChars - 2], NT('p'));

  // The long paths still reach the question, cut.
  PromptFacts facts = Facts();
  facts.logPath = longPath.c_str();
  FakeActions actions;
  RunPromptStep(facts, actions);
  // The same limit seen from the question's side: "saved to " takes 9 characters, which leaves
  // 1014 of the 2000 in the path.
  EXPECT_EQ(actions.asked.size(), static_cast<size_t>(kMessageChars - 1));
}

}  // namespace
}  // namespace qvex::crash
