// The whole installation sequence on the host image, as the call record shows
// it, for each answer to the question.
#include "../installer/sequence.h"

#include "check.h"
#include "w32control.h"

namespace {

void Install() { InstallerEntry(); }

// The boxes shown, as "caption|text|flags".
std::vector<std::string> Boxes() {
  std::vector<std::string> boxes;
  for (const W32CallRecord& call : W32CallsNamed("MessageBoxW"))
    boxes.push_back(call.args.at(2) + "|" + call.args.at(1) + "|" + call.args.at(3));
  return boxes;
}

const std::string question =
    "\"Warning\"|\"Are you using a Maxwell Render version >= 2.7.0?\"|0x4";
const std::string refusal =
    "\"Brevmark error\"|\"This version of Brevmark requires Maxwell Render 2.7.0 (or newer). It "
    "will NOT be installed.\"|0x0";
const std::string success =
    "\"Brevmark for Maxwell Render installation\"|\"Brevmark for Maxwell Render has been succesfully "
    "installed in C:\\Brevmark_Maxwell.\nA Brevmark_Maxwell icon has been placed on the desktop.\"|0x0";

int RunWithAnswers(const std::vector<int>& answers) {
  FreshTestFolder();
  W32SetSpecialFolder(CSIDL_DESKTOP, u"C:\\users\\tester\\Desktop");
  W32ScriptAnswers(answers);
  return W32RunCatchingExit(Install);
}

}  // namespace

TEST(TheAnswerNoRefusesAfterTheQuestionAndEndsWithZero) {
  int code = RunWithAnswers({IDNO, IDOK});
  CHECK_EQ(code, 0);
  CHECK_EQ(Boxes(), (std::vector<std::string>{question, refusal}));
  CHECK(W32CallsNamed("CreateFileW").empty());
  CHECK(W32CallsNamed("CreateProcessW").empty());
  CHECK(W32CallsNamed("ShellExecuteExW").empty());
  CHECK_EQ(W32CallsNamed("ExitProcess").size(), 1u);
}

TEST(TheAnswersYesAndNoBoxGoTheSameWay) {
  // 0 is what MessageBoxW gives when no box can be shown: only 7 refuses.
  for (std::vector<int> answers : {std::vector<int>{IDYES, IDOK}, std::vector<int>{}}) {
    int code = RunWithAnswers(answers);
    CHECK_EQ(code, 0);
    CHECK_EQ(Boxes(), (std::vector<std::string>{question, success}));
    CHECK_EQ(W32CallsNamed("ExitProcess").size(), 1u);
  }
}
