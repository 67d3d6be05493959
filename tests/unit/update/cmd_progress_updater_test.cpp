/*
 * Tests the progress sink that turns update reports into console lines, says when the run should
 * stop, and passes logs and data checks on to the window. Install() hands the sink to the window,
 * which owns it from then on, so the FakeWindow must outlive every use of the returned reference.
 * The tests feed in Start and Step reports and read back the bytes caught from standard output.
 * Both the print rule and the stop rule depend on the latest reported text.
 */
#include "update/cmd_progress_updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "console_capture.h"
#include "platform/command_line.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The window's side: its own sink records the logs handed to it; its data check answers as told.
class FakeWindow : public IConsoleProgressHost, public IProgressUpdater, public IDataVerifier {
 public:
  // The window is its own sink and its own data check here, so whatever the console sink passes
  // back ends up in this one object.
  IProgressUpdater& OwnProgressUpdater() override { return *this; }
  IDataVerifier& DataVerifier() override { return *this; }
  void SetProgressOverride(std::unique_ptr<IProgressUpdater> sink) override {
    // The window takes ownership, and installing another sink destroys the one before it, leaving
    // earlier references to it dangling.
    override_ = std::move(sink);
  }

  void Start(TProgressParam) override {}
  void Step(TProgressParam) override {}
  void ShowStatus(const std::string&) override {}
  bool IsStopRequested() override { return false; }
  void Finish(int) override {}
  void SaveLog(const std::string& name, const std::string& text) override {
    saved.emplace_back(name, text);
  }
  bool Verify() override { return verdict; }

  IProgressUpdater* Override() { return override_.get(); }

  std::vector<std::pair<std::string, std::string>> saved;
  bool verdict = true;

 private:
  std::unique_ptr<IProgressUpdater> override_;
};

TProgressParam Report(std::string text, uint8_t bar = 1) {
  TProgressParam param;
  param.Bar = bar;
  param.Text = std::move(text);
  return param;
}

// The texts of the timed lines ("hh:mm:ss>> text"); a line of another form fails the test.
std::vector<std::string> TimedTexts(const std::string& output) {
  // The second group is the text after the arrow. It may be empty, so a line with only the time
  // and the arrow yields an empty text instead of a failure.
  static const std::regex timed("(\\d\\d:\\d\\d:\\d\\d)>> (.*)");
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // When the last line has no line break, end is npos and the length is far too large, but
    // substr stops at the end of the output. The loop then leaves through the npos check below.
    std::string line = output.substr(start, end - start);
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, timed)) << "not a timed line: " << line;
    // A failed match has no groups, so the whole line is kept and also shows up in the comparison
    // of the caller.
    texts.push_back(match.size() > 2 ? match[2].str() : line);
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return texts;
}

struct PrintCase {
  std::string label;
  std::vector<std::pair<bool, std::string>> reports;  // (is Start, text)
  std::vector<std::string> printed;
};

class ConsolePrintRuleTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(ConsolePrintRuleTest, PrintsEachNewTextOnceWithTheTime) {
  FakeWindow window;
  TCMDProgressUpdater& sink = TCMDProgressUpdater::Install(window);
  test::StdoutCapture capture;
  for (const auto& [is_start, text] : GetParam().reports) {
    if (is_start) {
      sink.Start(Report(text, 0));
    } else {
      sink.Step(Report(text));
    }
  }
  // Text() puts standard output back before the checks, so their failure messages are not caught
  // along with the output.
  std::string output = capture.Text();
  EXPECT_THAT(output.empty() ? std::vector<std::string>{} : TimedTexts(output),
              ElementsAreArray(GetParam().printed));
}

INSTANTIATE_TEST_SUITE_P(Rule, ConsolePrintRuleTest,
                         ::testing::Values(PrintCase{"SameTextTwicePrintsOnce",
                                                     {{false, "UPD1.0.0.5\\010_a.sql"},
                                                      {false, "UPD1.0.0.5\\010_a.sql"}},
                                                     {"UPD1.0.0.5\\010_a.sql"}},
                                           PrintCase{"EmptyStartAfterStepPrintsTimeAndArrow",
                                                     {{false, "UPD1.0.0.5"}, {true, ""}},
                                                     {"UPD1.0.0.5", ""}},
                                           PrintCase{
                                               "EmptyStartFirstPrintsNothing", {{true, ""}}, {}},
                                           PrintCase{"ReturningTextPrintsAgain",
                                                     {{true, "A"}, {false, "B"}, {false, "A"}},
                                                     {"A", "B", "A"}}),
                         [](const auto& param_info) { return param_info.param.label; });

TEST(ConsolePrintRuleTest, EmptyStartLineIsTimeAndArrowOnly) {
  FakeWindow window;
  TCMDProgressUpdater& sink = TCMDProgressUpdater::Install(window);
  test::StdoutCapture capture;
  sink.Step(Report("UPD1.0.0.5"));
  sink.Start(Report("", 0));
  std::string output = capture.Text();
  // The output ends in a line break, so the search starts one character before it and finds the
  // end of the previous line. Here the first line takes 22 characters with its break at index 21,
  // so the last line starts at 22.
  std::string last_line = output.substr(output.rfind('\n', output.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(last_line, std::regex("\\d\\d:\\d\\d:\\d\\d>> \n"))) << last_line;
}

TEST(ConsoleSinkTest, StatusIsALineAndFinishADotWithoutLineBreak) {
  FakeWindow window;
  TCMDProgressUpdater& sink = TCMDProgressUpdater::Install(window);
  test::StdoutCapture capture;
  sink.ShowStatus("Все готово");
  sink.Finish(1);
  sink.Finish(2);
  // The status line carries no time. Finish ignores its number and adds only a dot, so two calls
  // leave ".." on one line.
  EXPECT_EQ(capture.Text(), "Все готово\n..");
}

struct StopCase {
  std::string label;
  // The whole command line with the program name first, so the step to stop after is the element
  // at index 3.
  std::vector<std::string> arguments;
  std::vector<std::string> steps;
  bool stop;
};

class ConsoleStopTest : public ::testing::TestWithParam<StopCase> {
 protected:
  // The command line is global, so it goes back to the bare program name; otherwise a stop step
  // would leak into later tests.
  void TearDown() override { SetCommandLine({"korvex"}); }
};

TEST_P(ConsoleStopTest, StopsRightAfterTheNamedStepOnly) {
  const StopCase& c = GetParam();
  SetCommandLine(c.arguments);
  FakeWindow window;
  TCMDProgressUpdater& sink = TCMDProgressUpdater::Install(window);
  test::StdoutCapture capture;
  for (const std::string& step : c.steps)
    sink.Step(Report(step));
  // The answer follows the latest step only: true after 010_script.sql, false again once
  // 020_next.sql is reported. A caller has to ask after each step, before it reports the next one.
  EXPECT_EQ(sink.IsStopRequested(), c.stop);
  // The run sends work that a stop could no longer take back only where the sink says none comes.
  if (!c.steps.empty()) {
    // Asking about the step just reported must give the same answer as IsStopRequested. A case
    // without steps has no report to ask about, and back() on an empty vector is undefined.
    EXPECT_EQ(sink.MayStopAfter(Report(c.steps.back())), c.stop);
  }
}

const std::vector<std::string> kStopAfterScript = {"korvex", "-execute", "out.zip",
                                                   "Upd1.0.0.5/010_script.sql"};

INSTANTIATE_TEST_SUITE_P(
    ThirdParameter, ConsoleStopTest,
    ::testing::Values(
        StopCase{"ExactText", kStopAfterScript, {"Upd1.0.0.5", "Upd1.0.0.5/010_script.sql"}, true},
        StopCase{"LetterCaseMatters", kStopAfterScript, {"upd1.0.0.5/010_script.sql"}, false},
        StopCase{"LaterStepNoLongerStops",
                 kStopAfterScript,
                 {"Upd1.0.0.5/010_script.sql", "Upd1.0.0.5/020_next.sql"},
                 false},
        // The help's example writes "/", the item texts "\\"; a shell eats an unquoted "\\".
        StopCase{"EitherSeparatorNamesTheStep",
                 kStopAfterScript,
                 {"Upd1.0.0.5", "Upd1.0.0.5\\010_script.sql"},
                 true},
        StopCase{"BackslashInTheParameterToo",
                 {"korvex", "-execute", "out.zip", "Upd1.0.0.5\\010_script.sql"},
                 {"Upd1.0.0.5/010_script.sql"},
                 true},
        StopCase{"BeforeAnyStep", kStopAfterScript, {}, false},
        // An empty last text must not match a missing parameter.
        StopCase{"NoParameterNeverStops", {"korvex", "-execute", "out.zip"}, {}, false}),
    [](const auto& param_info) { return param_info.param.label; });

TEST(ConsoleSinkTest, InstallsItselfAndHandsLogsAndChecksToTheWindow) {
  FakeWindow window;
  TCMDProgressUpdater& sink = TCMDProgressUpdater::Install(window);
  ASSERT_EQ(window.Override(), &sink);

  window.Override()->SaveLog("ErrantScripts.txt", "ORA-00942");
  EXPECT_THAT(window.saved, ElementsAre(std::make_pair(std::string("ErrantScripts.txt"),
                                                       std::string("ORA-00942"))));

  // The window holds the sink as an IProgressUpdater, so the cast looks for its second interface.
  // It gives null, and the test ends there, if the sink does not implement IDataVerifier.
  auto* verifier = dynamic_cast<IDataVerifier*>(window.Override());
  ASSERT_NE(verifier, nullptr);
  // The verdict changes after the installation and again between the two calls, so the sink has to
  // ask the window each time and must not keep an earlier answer.
  window.verdict = false;
  EXPECT_FALSE(verifier->Verify());
  window.verdict = true;
  EXPECT_TRUE(verifier->Verify());
}

}  // namespace
}  // namespace korvex
