// -plan: what -execute would do, shown and written as JSON, through a session that cannot write.
// The database (every table and dict_setting) must be byte for byte the same afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;

// Everything the database holds, as pg_dump writes it, and the settings rows on their own.
std::string Snapshot(ProductSetup& product) {
  TestDatabase& database = product.Database();
  // The dump is made as the cluster's superuser, so tables are read whoever owns them. With
  // --no-owner a change of ownership alone would not show in the comparison.
  ProgramResult dump = RunProgram({database.Cluster().Program("pg_dump"), "-h",
                                   database.Cluster().host, "-p", database.Cluster().port, "-U",
                                   database.Cluster().superuser, "--no-owner", database.Name()});
  // A function that returns a value cannot use ASSERT_*, so a failed dump is recorded here and the
  // work goes on. The test still fails, even if two broken dumps compare equal.
  EXPECT_EQ(dump.status, 0) << dump.err;
  // pg_dump brackets its output with a random key of each dump; the rest is the database.
  std::string kept;
  for (const std::string& line : Lines(dump.out)) {
    if (!line.starts_with("\\restrict") && !line.starts_with("\\unrestrict"))
      kept += line + "\n";
  }
  // Sorting the rows by their own text keeps the hash independent of the order in which the server
  // returns them. The dereference needs dict_setting to hold at least one row: string_agg over
  // none is null, and so is md5 of null.
  return kept + *database.AdminValue(
                    "select md5(string_agg(t::text, ',' order by t::text)) from dict_setting t");
}

TEST(PlanTest, ShowsTheRunAndChangesNothing) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  // Taken once the product and its installer exist, so that only the -plan run lies between the
  // two snapshots.
  std::string before = Snapshot(product);
  std::string json = product.Folder().File("plan.json");
  ProgramResult run = product.Run(installer, {"-plan", json});

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Has to be compared before the -execute run at the end of this test, which does change the
  // database.
  EXPECT_EQ(Snapshot(product), before);
  // Each text is looked for on its own, so their order is not checked here. The script's line is
  // matched only up to the comma, which leaves the rest of it free to change with the fixture.
  for (const char* line :
       {"Підпис: не підписано", "Встановлена версія: 1.0.0.4",
        "Діапазон патчу: 1.0.0.4 - 1.0.0.6, TYPE 3: версія підходить",
        "Папка UPD1.0.0.5 (версія 1.0.0.5)", "    UPD1.0.0.5\\010_customer.sql - скрипт, ",
        "Папка UPD1.0.0.6 (версія 1.0.0.6)", "Інші сеанси користувача: 0",
        "Місце на диску: достатньо", "Результат: патч буде встановлено"}) {
    EXPECT_THAT(run.out, HasSubstr(ConsoleForm(line)));
  }
  // Folders in run order, each item with its kind and size.
  Json plan = Json::parse(ReadFile(json));
  EXPECT_TRUE(plan["would_run"]);
  EXPECT_EQ(plan["installed_version"], "1.0.0.4");
  ASSERT_EQ(plan["folders"].size(), 2u);
  EXPECT_EQ(plan["folders"][0]["name"], "UPD1.0.0.5");
  const Json& items = plan["folders"][0]["groups"][0]["items"];
  // Fatal on purpose: items is a const reference, and indexing a const JSON array past its end is
  // undefined behaviour.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["name"], "UPD1.0.0.5\\010_customer.sql");
  EXPECT_EQ(items[0]["kind"], "script");
  EXPECT_GT(items[0]["size"].get<int>(), 0);
  EXPECT_FALSE(plan["service_scripts"].empty());
  EXPECT_EQ(plan["signature"]["signed"], false);
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty()) << "no run log, no work folder left";

  // The plan changed nothing: the run it showed still runs.
  ProgramResult executed = product.Run(installer, {"-execute", product.Folder().File("run.zip")});
  EXPECT_EQ(executed.status, 0) << executed.out << executed.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.6");
}

TEST(PlanTest, InstalledFoldersAreShownAsSkipped) {
  ProductSetup product("1.0.0.5");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::string json = product.Folder().File("plan.json");
  ProgramResult run = product.Run(installer, {"-plan", json});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(ConsoleForm("Пропущено (вже встановлено): UPD1.0.0.5")));
  Json plan = Json::parse(ReadFile(json));
  EXPECT_EQ(plan["installed_folders"], Json::array({"UPD1.0.0.5"}));
  ASSERT_EQ(plan["folders"].size(), 1u);
  EXPECT_EQ(plan["folders"][0]["name"], "UPD1.0.0.6");
}

TEST(PlanTest, StatementsThatCannotRunInATransactionAreNamedWithTheirLine) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_non_transactional");
  std::string before = Snapshot(product);
  std::string json = product.Folder().File("plan.json");
  ProgramResult run = product.Run(installer, {"-plan", json});

  // A plan that finds such statements ends with the failure status, yet the JSON is still written
  // and says why.
  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(ConsoleForm(
                           "Не виконується в транзакції: UPD1.0.0.5\\010_index.sql, рядок 3: "
                           "CREATE INDEX CONCURRENTLY")));
  EXPECT_THAT(run.out, HasSubstr(ConsoleForm(
                           "Не виконується в транзакції: UPD1.0.0.5\\010_index.sql, рядок 4: "
                           "VACUUM")));
  Json plan = Json::parse(ReadFile(json));
  EXPECT_FALSE(plan["would_run"]);
  ASSERT_EQ(plan["non_transactional"].size(), 2u) << "the plain CREATE INDEX is no such statement";
  EXPECT_EQ(plan["non_transactional"][0]["line"], 3);
  // The statements were found without being run: an index built or a table changed by the script
  // would show in the dump.
  EXPECT_EQ(Snapshot(product), before);
}

TEST(PlanTest, AnotherSessionIsARefusal) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  // Held until the end of the test, so the session is still open while the installer counts the
  // others. The installer's own session is not in that count: the first test expects 0, this one
  // 1.
  std::unique_ptr<db::Session> other_program = product.Database().NewSession();
  other_program->Connect();
  std::string json = product.Folder().File("plan.json");
  ProgramResult run = product.Run(installer, {"-plan", json});
  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(ConsoleForm("Інші сеанси користувача: 1")));
  Json plan = Json::parse(ReadFile(json));
  EXPECT_EQ(plan["other_sessions"], 1);
  EXPECT_FALSE(plan["would_run"]);
}

// The product stands at the patch's last version, 1.0.0.6. Unlike a refusal this ends with status
// 0, and -plan is given no file here, so the console alone carries the result.
TEST(PlanTest, AlreadyInstalledIsNothingToDo) {
  ProductSetup product("1.0.0.6");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  ProgramResult run = product.Run(installer, {"-plan"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(ConsoleForm("Результат: нічого виконувати")));
}

}  // namespace
}  // namespace korvex::test
