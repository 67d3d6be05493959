// The range test of the main-program checker: RangeBegin <= installed < RangeEnd, compared as
// versions part by part, with the exact refusal message left with the runner.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/condition_checkers.h"
#include "engine/runner_path.h"
#include "runner_patch.h"

namespace korvex {
namespace {

TEST(CheckersRangeTest, AcceptsExactlyTheVersionsInTheRange) {
  struct Case {
    std::string begin;
    std::string end;
    std::string installed;
    bool passes;
  };
  const Case cases[] = {
      {"1.0.0.4", "1.0.0.5", "1.0.0.4", true},
      {"1.0.0.4", "1.0.0.5", "1.0.0.5", false},  // already at the version the patch brings
      {"1.0.0.4", "1.0.0.5", "1.0.0.3", false},
      {"1.0.0.4", "1.0.0.5", "1.0.0.6", false},
      {"1.0.0.4", "1.0.1.0", "1.0.0.10", true},  // parts compare as numbers, not as text
      {"1.0.0.4", "1.0.1.0", "1.0.0.9", true},
      {"1.0.0.9", "1.0.1.0", "1.0.0.10", true},
      {"1.0.0.4", "1.0.1.0", "1.0.1.0", false},
      {"1.0.0.4", "1.0.0.5", "0.0.0.0", false},  // a module not installed yet
  };
  test::UnreachableConnection connection;
  test::RecordingProgress progress;
  for (const Case& c : cases) {
    test::Description description;
    description.begin = c.begin;
    description.end = c.end;
    test::PatchBuilder builder;
    builder.Describe(description);
    TcRunnerPath runner(&progress, &connection, test::kPatchPassword, builder.Pack());
    runner.InstalledVersion = c.installed;
    TMainProgrVerConditionChecker checker(&runner);

    const std::string label = c.installed + " in " + c.begin + " - " + c.end;
    EXPECT_EQ(checker.Check(), c.passes) << label;
    if (c.passes) {
      EXPECT_TRUE(runner.ConditionMessages.empty()) << label;
    } else {
      EXPECT_EQ(runner.LastMessage(), "Поточна версія \"" + c.installed +
                                          "\" продукту не потрапляє \r\nв діапазон модифікації \"" +
                                          c.begin + " - " + c.end + "\"")
          << label;
    }
  }
}

}  // namespace
}  // namespace korvex
