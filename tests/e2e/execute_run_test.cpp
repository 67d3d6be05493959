// Unattended runs that change the database: a complete run, a run with a failing script, runs
// stopped after a named step, and the refusal while another program holds a session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Follows one successful run through each trace it leaves: the version settings, the rows of both
// folders, the log archive, the progress on standard output and the message on the error stream.
TEST(ExecuteRunTest, CompleteRunRecordsTheNewVersionAndLogsEachFolder) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  // A log file left by an earlier run is replaced.
  std::string log = product.Folder().Write("run-log.zip", "the log of an earlier run");
  ProgramResult run = product.Run(installer, {"-execute", log});

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.6");
  // UPDATE_VERSION_ORVA names the folder being installed, as the stop cases below show, so a
  // finished run must leave it without a value.
  EXPECT_EQ(product.Setting("UPDATE_VERSION_ORVA"), std::nullopt);
  // Joining the names in customer_id order gives one stable text to compare, and it proves that
  // the rows arrived from the whole first folder.
  EXPECT_EQ(product.Database().AdminValue("select string_agg(name, ', ' order by customer_id) "
                                          "from e2e_customer"),
            "ТОВ \"Приклад\", ФОП Іваненко");
  EXPECT_EQ(product.Database().AdminValue("select count(*) from e2e_order"), "1");
  ASSERT_TRUE(std::filesystem::exists(log));
  // ElementsAre fixes the order and the full set of entries, so this also proves that a clean run
  // writes no ErrantScripts.txt.
  EXPECT_THAT(RunLogEntries(log),
              ElementsAre("UPD1.0.0.5.txt", "UPD1.0.0.6.txt", "ServiceScripts.txt"));
  EXPECT_THAT(RunLogEntry(log, "UPD1.0.0.5.txt"), HasSubstr("ФОП Іваненко"));

  std::vector<std::string> progress = ProgressTexts(run.out);
  // The size must be asserted first, because begin() + 5 would otherwise point past the end of a
  // shorter list. Steps after the fifth are left open.
  ASSERT_GE(progress.size(), 5u) << run.out;
  EXPECT_THAT(
      std::vector<std::string>(progress.begin(), progress.begin() + 5),
      ElementsAre("UPD1.0.0.5", "UPD1.0.0.5\\010_customer.sql", "UPD1.0.0.5\\020_customer_more.sql",
                  "UPD1.0.0.6", "UPD1.0.0.6\\010_order.sql"));
  EXPECT_EQ(run.out.back(), '.') << "a Finish prints its dot last";
  EXPECT_THAT(
      run.err,
      HasSubstr(ConsoleForm("Все готово для оновлення Тестовий продукт до версії 1.0.0.6")));
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

// A failing script does not stop the run, unlike a named stop step: the folder after it is still
// installed, and the failure shows in the exit status, the console and ErrantScripts.txt.
TEST(ExecuteRunTest, FailingScriptEndsWithMinusOneAndTheErrantScriptsLog) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_failing_script");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});

  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  // Both folders still ran and recorded themselves; the patch's own version was withheld.
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.6");
  EXPECT_EQ(product.Setting("UPDATE_VERSION_ORVA"), std::nullopt);
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_THAT(RunLogEntries(log), Contains("ErrantScripts.txt"));
  std::string errant = RunLogEntry(log, "ErrantScripts.txt");
  // The log must quote the failing statement itself, so that a reader can find it without opening
  // the patch.
  EXPECT_THAT(errant, HasSubstr("insert into e2e_missing_table values (1)"));
  EXPECT_THAT(errant, HasSubstr("Модифікація пройшла з помилками "));
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm("При модифікації виникли помилки.")));
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

// What one stop step leaves behind. A version of std::nullopt means that the setting has no value
// after the run. The step is compared with the progress texts exactly, so it is written as folder,
// backslash, script name, or as the folder name alone.
struct StopCase {
  std::string label;
  std::string step;
  int status;
  std::optional<std::string> program_version;
  std::optional<std::string> update_version;
  bool customers;  // whether e2e_customer is left (its folder committed)
};

class ExecuteStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(ExecuteStopTest, StopsAfterTheNamedStep) {
  const StopCase& c = GetParam();
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log, c.step});

  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), c.program_version);
  EXPECT_EQ(product.Setting("UPDATE_VERSION_ORVA"), c.update_version);
  EXPECT_EQ(product.HasTable("e2e_customer"), c.customers);
  ASSERT_TRUE(std::filesystem::exists(log));
  // Only a stopped run ends its progress at the named step. The cases with status 0 name a step
  // that never matches and run to the end, so they have no stop to check.
  if (c.status == kFailedStatus) {
    std::vector<std::string> progress = ProgressTexts(run.out);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), c.step) << "no step reported after the named one";
    EXPECT_THAT(RunLogEntry(log, "ErrantScripts.txt"),
                HasSubstr("Модифікація припинена користувачем"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    ThirdParameter, ExecuteStopTest,
    ::testing::Values(
        // The script runs; the next one does not, and the unfinished folder is rolled back.
        StopCase{"AfterScript", "UPD1.0.0.5\\010_customer.sql", kFailedStatus, "1.0.0.4", "1.0.0.5",
                 false},
        // After a folder's last script the folder is done: it records its version, and the
        // next folder does not begin.
        StopCase{"AfterFolderLastScript", "UPD1.0.0.5\\020_customer_more.sql", kFailedStatus,
                 "1.0.0.5", std::nullopt, true},
        StopCase{"AfterFolderName", "UPD1.0.0.6", kFailedStatus, "1.0.0.5", "1.0.0.6", true},
        StopCase{"LetterCaseMatters", "upd1.0.0.5\\010_customer.sql", 0, "1.0.0.6", std::nullopt,
                 true},
        StopCase{"NeverMatchingStep", "UPD9.9.9.9", 0, "1.0.0.6", std::nullopt, true}),
    [](const auto& param_info) { return param_info.param.label; });

// The second session stays open until the test ends, so the installer meets it whenever it looks.
// The refusal must come before the first step, hence the empty progress and the unchanged version.
TEST(ExecuteRunTest, AnotherSessionOfTheTargetUserChangesNothing) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::unique_ptr<db::Session> other_program = product.Database().NewSession();
  other_program->Connect();
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});

  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm(
                           "До сервера існує з'єднання з іншої програми.\nЗакрийте усі програми, "
                           "що під'єднані доданого сервера")));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_FALSE(product.HasTable("e2e_customer"));
  EXPECT_THAT(ProgressTexts(run.out), IsEmpty());
  // A refused run writes no log archive, while a run that failed or was stopped does.
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

// An error raised by a step (here the free-space check on a server key without its folder) counts
// as a failed run: it is reported and logged, nothing is installed, and the exit code says so.
TEST(ExecuteRunTest, ServerKeyWithoutPathFailsBeforeAnyScript) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  // The SERVER key exists but holds only NAME, so the run gets as far as reading PATH and fails on
  // the missing value, not on a missing key.
  std::string registry = product.Folder().Write(
      "registry-without-path.ini", "[SOFTWARE\\Lumera\\InstalledComponents\\SERVER]\nNAME=x\n");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log}, {{"KORVEX_REGISTRY", registry}});

  const std::string message =
      "TfrmPatchExecutor.IsHaveFreeSpaceForModification: "
      "SOFTWARE\\Lumera\\InstalledComponents\\SERVER\\PATH = NULL";
  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(message));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_FALSE(product.HasTable("e2e_customer"));
  ASSERT_TRUE(std::filesystem::exists(log));
  // Compared as a whole, so Error.txt holds the message and nothing else, not even a line end; the
  // console check above allows other text around it.
  EXPECT_EQ(RunLogEntry(log, "Error.txt"), message);
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

}  // namespace
}  // namespace korvex::test
