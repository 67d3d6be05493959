// The runner's checks against a real database: the installed version read from dict_setting, the
// logon user, the module checker's main-program version, and the single-session check.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace korvex::test {
namespace {

// Seeds dict_setting through an administrative session, packs a patch from a Description and lets
// a runner judge or install it over the data module's own session. The settings have to be in
// place before CheckConditions, which reads the installed version from them. One test walks a
// table of descriptions and settings, one carries a module patch through to the committed rows,
// and one opens a second session between two calls of the same check. DescribeModule supplies the
// module patch to the first two.
class EngineRunnerTest : public EngineTest {
 protected:
  // A module patch of SKLAD for the main program ORVA at 1.0.0.4 or 1.0.0.6.
  Description DescribeModule() const {
    Description description = Describe();
    description.type = "2";
    description.module = "Sklad";
    description.param_name = "PROGRAM_VERSION_SKLAD";
    description.begin = "0.0.0.0";
    description.main_module = "1.0.0.4, 1.0.0.6";
    return description;
  }
};

TEST_F(EngineRunnerTest, ChecksConditionsAgainstTheDatabase) {
  const std::string incompatible =
      ") головного програмного модуля є несумісною.\r\nМодуль потребує версій 1.0.0.4,1.0.0.6";
  // A refusal returns false and leaves a condition message; a raise leaves CheckConditions with an
  // Error.
  enum Outcome { kPasses, kRefused, kRaises };
  struct Case {
    const char* label;
    Description description;
    Settings settings;
    Outcome outcome;
    std::string message;  // the last condition message, or the error raised
    // InstalledVersion after the check; empty where the check ended before a version was found, as
    // for another user.
    std::string installed;
  };
  const auto main_with = [&](std::function<void(Description&)> change) {
    Description description = Describe();
    change(description);
    return description;
  };
  const Case cases[] = {
      {"in range", Describe(), {{"PROGRAM_VERSION_ORVA", "1.0.0.4"}}, kPasses, "", "1.0.0.4"},
      {"a stored id in lower case",
       Describe(),
       {{"program_version_orva", " 1.0.0.6 "}},
       kPasses,
       "",
       "1.0.0.6"},
      {"at the range end",
       Describe(),
       {{"PROGRAM_VERSION_ORVA", "1.0.0.7"}},
       kRefused,
       "Поточна версія \"1.0.0.7\" продукту не потрапляє \r\nв діапазон модифікації \"1.0.0.4 - "
       "1.0.0.7\"",
       "1.0.0.7"},
      {"no version of the main program",
       Describe(),
       {},
       kRaises,
       "Не вказана версія основної програми\r\n",
       ""},
      {"another user",
       main_with([](Description& d) { d.user = "somebody_else"; }),
       {{"PROGRAM_VERSION_ORVA", "1.0.0.4"}},
       kRefused,
       "Патч призначений для виконання під іншим користувачем",
       ""},
      {"the user in other letter case",
       main_with([&](Description& d) { d.user = UpperCase(database_.Role()); }),
       {{"PROGRAM_VERSION_ORVA", "1.0.0.4"}},
       kPasses,
       "",
       "1.0.0.4"},
      {"a module not installed yet",
       DescribeModule(),
       {{"PROGRAM_VERSION_ORVA", "1.0.0.6"}},
       kPasses,
       "",
       "0.0.0.0"},
      {"a module for another main version",
       DescribeModule(),
       {{"PROGRAM_VERSION_ORVA", "1.0.0.5"}},
       kRefused,
       "Поточна версія (1.0.0.5" + incompatible,
       "0.0.0.0"},
      {"a module without its main program",
       DescribeModule(),
       {},
       kRefused,
       "Поточна версія (" + incompatible,
       "0.0.0.0"},
      {"a module at the range end",
       DescribeModule(),
       {{"PROGRAM_VERSION_ORVA", "1.0.0.4"}, {"PROGRAM_VERSION_SKLAD", "1.0.0.7"}},
       kRefused,
       "Поточна версія \"1.0.0.7\" продукту не потрапляє \r\nв діапазон модифікації \"0.0.0.0 - "
       "1.0.0.7\"",
       "1.0.0.7"},
  };
  for (const Case& c : cases) {
    database_.Admin("delete from dict_setting");
    for (const auto& [id, value] : c.settings)
      SetSetting(id, value);
    PatchBuilder builder("orders");
    RecordingProgress progress;
    std::unique_ptr<TcRunnerPath> runner = Open(builder.Describe(c.description).Pack(), progress);
    std::string message;
    bool passed = false;
    try {
      passed = runner->CheckConditions();
      message = runner->LastMessage();
    } catch (const Error& error) {
      // `passed` is still false here, as after a refusal; the empty ConditionMessages below tells
      // the two apart.
      message = error.what();
    }
    EXPECT_EQ(passed, c.outcome == kPasses) << c.label;
    EXPECT_EQ(message, c.message) << c.label;
    EXPECT_EQ(runner->InstalledVersion, c.installed) << c.label;
    // A refusal leaves exactly one message: the module checker skips the range test after its own.
    EXPECT_EQ(runner->ConditionMessages.size(), c.outcome == kRefused ? 1u : 0u) << c.label;
    EXPECT_EQ(runner->HasErrors(), !runner->ConditionMessages.empty()) << c.label;
  }
}

TEST_F(EngineRunnerTest, InstallsAModuleUnderItsOwnName) {
  SetSetting("PROGRAM_VERSION_ORVA", "1.0.0.6");
  PatchBuilder builder("orders");
  RecordingProgress progress;
  const Installed installed = InstallPatch(builder, DescribeModule(), progress);

  EXPECT_FALSE(installed.algorithm->HasErrors()) << progress.Log("ErrantScripts.txt");
  EXPECT_EQ(installed.algorithm->ProgramVersionId(), "PROGRAM_VERSION_SKLAD");
  EXPECT_EQ(CommittedSettings(),
            (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.6"}, {"PROGRAM_VERSION_SKLAD", "1.0.0.7"}}));
  EXPECT_EQ(progress.StepTexts(0), (std::vector<std::string>{"UPD1.0.0.5", "UPD1.0.0.6"}));
}

TEST_F(EngineRunnerTest, SingleSessionCountsEverySessionOfTheRole) {
  SetSetting("PROGRAM_VERSION_ORVA", "1.0.0.4");
  Description description = Describe();
  description.user = UpperCase(database_.Role());
  PatchBuilder builder("orders");
  RecordingProgress progress;
  std::unique_ptr<TcRunnerPath> runner = Open(builder.Describe(description).Pack(), progress);
  ASSERT_TRUE(runner->CheckConditions()) << runner->LastMessage();

  // The fixture has already connected the data module's session, so one session of the role is the
  // passing state.
  EXPECT_TRUE(runner->CheckSingleSession());
  db::Session& second = database_.GetSession();
  second.Connect();
  EXPECT_FALSE(runner->CheckSingleSession());
}

}  // namespace
}  // namespace korvex::test
