// Unattended runs against what a database, an administrator's environment or a script can do to
// the installer's session: a real pg_dump, a database that reads literals the old way, a client
// encoding from the environment, scripts that change either setting, a version record that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The dump sets an empty search_path and the script after it makes a temporary dict_setting:
// the version rows still reach the product's table, and the text arrives as written although
// the database reads literals the old way and the environment asks for WIN1251.
TEST(ExecuteSessionTest, APgDumpInstallsAsWrittenAndTheVersionReachesTheProductTable) {
  ProductSetup product("1.0.0.4");
  TestDatabase& database = product.Database();
  database.Admin("alter database \"" + database.Name() +
                 "\" set standard_conforming_strings = off");
  std::string installer = product.BuildInstaller("e2e_dump_header");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log}, {{"PGCLIENTENCODING", "WIN1251"}});

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.5");
  EXPECT_EQ(product.Setting("UPDATE_VERSION_ORVA"), std::nullopt);
  EXPECT_EQ(database.AdminValue("select string_agg(path || '|' || note, ', ' order by id) "
                                "from public.e2e_dump_path"),
            "C:\\|Шлях до файлів, it's \\\\server\\share|ФОП Іваненко, D:\\|Запис після дампу");
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

TEST(ExecuteSessionTest, ScriptsThatChangeTheEncodingOrTheLiteralsAreRefused) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_guarded_session");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});

  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  std::string errant = RunLogEntry(log, "ErrantScripts.txt");
  EXPECT_THAT(errant, HasSubstr("Змінювати client_encoding заборонено"));
  EXPECT_THAT(errant, HasSubstr("Вимикати standard_conforming_strings заборонено"));
  // The folder still recorded itself; what it stored is what the script says.
  EXPECT_EQ(product.Database().AdminValue(
                "select string_agg(name, ', ' order by customer_id) from e2e_customer"),
            "C:\\, ФОП Іваненко");
}

TEST(ExecuteSessionTest, AFailedVersionRecordLeavesItsFolderUncommitted) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_failing_record");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});

  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_FALSE(product.HasTable("e2e_customer"));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_EQ(product.Setting("UPDATE_VERSION_ORVA"), "1.0.0.5");
  EXPECT_THAT(RunLogEntry(log, "ErrantScripts.txt"), HasSubstr("the settings are locked"));
}

}  // namespace
}  // namespace korvex::test
