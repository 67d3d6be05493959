#include "platform/process.h"

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "temp_folder.h"

namespace korvex {
namespace {

using std::chrono::milliseconds;
using Argv = std::vector<std::string>;

TEST(RunAndWait, AnswersTheExitCode) {
  struct Case {
    const char* label;
    Argv argv;
    int expected;
  };
  const Case cases[] = {
      {"success", {"true"}, 0},
      {"failure", {"false"}, 1},
      {"exit code passed through", {"sh", "-c", "exit 7"}, 7},
      {"missing program", {"korvex-no-such-program"}, -1},
      {"killed by a signal", {"sh", "-c", "kill -9 $$"}, -1},
      {"nothing to run", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RunAndWait(c.argv), c.expected);
  }
}

TEST(RunAndWait, AMissingProgramSetsErrnoAndCallsNothingBack) {
  std::vector<int> calls;
  EXPECT_EQ(RunAndWait(Argv{"korvex-no-such-program"}, [&](int p) { calls.push_back(p); }), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(calls.empty());
}

TEST(RunAndWait, CommandLinesRunThroughTheShell) {
  test::TempFolder folder;
  std::string flag = folder.File("flag");
  EXPECT_EQ(RunAndWait("echo made > '" + flag + "' && exit 3"), 3);
  EXPECT_EQ(test::ReadFile(flag), "made\n");
}

TEST(RunAndWait, ArgumentsReachTheProgramUnchanged) {
  test::TempFolder folder;
  std::string out = folder.File("out");
  // A shell-looking argument stays one plain argument: no shell sees it.
  EXPECT_EQ(
      RunAndWait(Argv{"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", "a; rm -rf $HOME", out}), 0);
  EXPECT_EQ(test::ReadFile(out), "a; rm -rf $HOME");
}

TEST(RunAndWait, CallsBackAfterEverySliceButTheFirstThenWith100) {
  std::vector<int> quick;
  RunAndWait(
      Argv{"true"}, [&](int p) { quick.push_back(p); }, milliseconds(200));
  EXPECT_EQ(quick, std::vector<int>{100});

  std::vector<int> slow;
  RunAndWait(
      Argv{"sleep", "0.6"}, [&](int p) { slow.push_back(p); }, milliseconds(50));
  ASSERT_GE(slow.size(), 3u);  // 0.6 s spans several 50 ms slices
  EXPECT_EQ(slow.back(), 100);
  for (size_t i = 0; i + 1 < slow.size(); ++i)
    EXPECT_EQ(slow[i], 0) << i;
}

TEST(RunCaptured, CapturesStdoutAndStderrLineByLine) {
  struct Case {
    const char* label;
    std::string command_line;
    int expected;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"both streams", "echo out; echo err >&2", 0, {"out", "err"}},
      {"CR LF lines", "printf 'a\\r\\nb\\r\\n'", 0, {"a", "b"}},
      {"last line without LF", "printf 'a\\n\\nb'", 0, {"a", "", "b"}},
      {"no output", "true", 0, {}},
      {"failure keeps the output", "echo why; exit 4", -1, {"why"}},
      {"stdin is empty", "cat", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> output{"stale"};
    EXPECT_EQ(RunCaptured(c.command_line, &output), c.expected);
    EXPECT_EQ(output, c.lines);
  }
  EXPECT_EQ(RunCaptured(Argv{"korvex-no-such-program"}, nullptr), -1);
}

TEST(RunCaptured, TakesMoreOutputThanAPipeHolds) {
  std::vector<std::string> output;
  ASSERT_EQ(RunCaptured(Argv{"seq", "1", "300000"}, &output), 0);
  ASSERT_EQ(output.size(), 300000u);
  EXPECT_EQ(output.front(), "1");
  EXPECT_EQ(output[149999], "150000");
  EXPECT_EQ(output.back(), "300000");
  EXPECT_EQ(RunCaptured(Argv{"seq", "1", "300000"}, nullptr), 0);
}

TEST(RunCaptured, CallsBackWithZeroThenThePollCounterThen100) {
  std::vector<int> quick;
  RunCaptured(
      Argv{"true"}, nullptr, [&](int p) { quick.push_back(p); }, milliseconds(200));
  EXPECT_EQ(quick, (std::vector<int>{0, 100}));

  std::vector<int> slow;
  RunCaptured(
      Argv{"sleep", "0.6"}, nullptr, [&](int p) { slow.push_back(p); }, milliseconds(50));
  ASSERT_GE(slow.size(), 4u);
  EXPECT_EQ(slow.front(), 0);
  EXPECT_EQ(slow.back(), 100);
  for (size_t i = 1; i + 1 < slow.size(); ++i)
    EXPECT_EQ(slow[i], static_cast<int>(i - 1)) << i;

  std::vector<int> missing;
  RunCaptured(Argv{"korvex-no-such-program"}, nullptr, [&](int p) { missing.push_back(p); });
  EXPECT_EQ(missing, std::vector<int>{0});
}

}  // namespace
}  // namespace korvex
