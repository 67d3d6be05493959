// The PostgreSQL dialect's version records and service scripts, run through the script component
// on a product schema as a patch run runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/pg_test.h"
#include "db/dialect.h"
#include "db/ora_script.h"
#include "db/postgres/postgres_dialect.h"
#include "platform/text.h"

namespace korvex::db {
namespace {

using test::TestDatabase;
using ::testing::HasSubstr;

class DialectTest : public ::testing::Test {
 protected:
  // Runs a text through the script component and answers its output when it failed.
  void RunScript(const std::string& text) {
    TcOraScript script(database_.GetSession());
    script.Lines = {text};
    EXPECT_TRUE(script.Run()) << script.OutputText();
  }
  // The committed rows of dict_setting, "ID=value" in id order.
  std::string Settings() {
    return database_
        .AdminValue(
            "select coalesce(string_agg(setting_id || '=' || "
            "coalesce(setting_value, '<null>'), ' ' order by setting_id), '') "
            "from dict_setting")
        .value_or("");
  }

  TestDatabase database_{TestDatabase::Options{.product_schema = true}};
  PostgresDialect dialect_;
};

TEST_F(DialectTest, FolderStartedSetsOrInsertsTheUpdateVersion) {
  struct Case {
    const char* label;
    const char* existing;  // rows inserted first, or null
    const char* version;
    const char* expected;
  };
  const Case cases[] = {
      {"missing row is inserted upper-cased", nullptr, "1.0.0.6", "UPDATEVERSION=1.0.0.6"},
      {"lower-case row is updated, not doubled", "('updateversion', '1.0.0.5')", "1.0.0.6",
       "updateversion=1.0.0.6"},
      {"other settings stay", "('PROGRAMVERSION', '1.0.0.5')", "1.0.0.6",
       "PROGRAMVERSION=1.0.0.5 UPDATEVERSION=1.0.0.6"},
      {"quotes and the dollar tag are plain values", nullptr, "1'0$korvex$$$",
       "UPDATEVERSION=1'0$korvex$$$"},
  };
  for (const Case& c : cases) {
    database_.Admin("delete from dict_setting");
    if (c.existing != nullptr) {
      database_.Admin(std::string("insert into dict_setting values ") + c.existing);
    }
    RunScript(dialect_.FolderStartedBlock("dict_setting", c.version, "UpdateVersion"));
    EXPECT_EQ(Settings(), c.expected) << c.label;
  }
}

TEST_F(DialectTest, VersionInstalledDropsTheUpdateVersionAndSetsTheProgramVersion) {
  struct Case {
    const char* label;
    const char* existing;
    const char* expected;
  };
  const Case cases[] = {
      {"both present in other letter case",
       "('updateversion', '1.0.0.6'), ('ProgramVersion', '1.0.0.5')", "ProgramVersion=1.0.0.6"},
      {"program version missing", "('UPDATEVERSION', '1.0.0.6')", "PROGRAMVERSION=1.0.0.6"},
      {"nothing there yet", nullptr, "PROGRAMVERSION=1.0.0.6"},
  };
  for (const Case& c : cases) {
    database_.Admin("delete from dict_setting");
    if (c.existing != nullptr) {
      database_.Admin(std::string("insert into dict_setting values ") + c.existing);
    }
    RunScript(dialect_.VersionInstalledBlock("dict_setting", "UpdateVersion", "1.0.0.6",
                                             "ProgramVersion"));
    EXPECT_EQ(Settings(), c.expected) << c.label;
  }
}

TEST_F(DialectTest, VersionRecordsCommitTheWorkBeforeThem) {
  Session& session = database_.GetSession();
  session.Execute("create table patch_work (id int)");
  session.Execute("insert into patch_work values (1)");
  RunScript(dialect_.FolderStartedBlock("dict_setting", "1.0.0.6", "UPDATEVERSION"));
  session.Rollback();
  EXPECT_EQ(database_.AdminValue("select count(*) from patch_work"), "1");
}

// A record that fails must not commit the folder's work without its version, or every rerun
// would apply the folder again.
TEST_F(DialectTest, AFailedVersionRecordCommitsNothing) {
  database_.Admin(
      "alter table dict_setting add constraint short_values "
      "check (length(setting_value) < 4)");
  const std::string blocks[] = {
      dialect_.FolderStartedBlock("dict_setting", "1.0.0.6", "UPDATEVERSION"),
      dialect_.VersionInstalledBlock("dict_setting", "UPDATEVERSION", "1.0.0.6", "PROGRAMVERSION"),
  };
  Session& session = database_.GetSession();
  session.Execute("create table patch_work (id int)");
  session.Commit();
  for (const std::string& block : blocks) {
    session.Execute("insert into patch_work values (1)");
    TcOraScript script(session);
    script.Lines = {block};
    EXPECT_FALSE(script.Run()) << block;
    EXPECT_THAT(script.OutputText(), HasSubstr("short_values")) << block;
    session.Rollback();
    EXPECT_EQ(database_.AdminValue("select count(*) from patch_work"), "0") << block;
    EXPECT_EQ(Settings(), "") << block;
  }
}

// The records name the table they are given, so a script's search_path cannot lose them.
TEST_F(DialectTest, VersionRecordsWriteTheTableTheyAreGiven) {
  database_.GetSession().Execute("select pg_catalog.set_config('search_path', '', false)");
  RunScript(dialect_.FolderStartedBlock("public.dict_setting", "1.0.0.6", "UPDATEVERSION"));
  RunScript(dialect_.VersionInstalledBlock("public.dict_setting", "UPDATEVERSION", "1.0.0.6",
                                           "PROGRAMVERSION"));
  EXPECT_EQ(Settings(), "PROGRAMVERSION=1.0.0.6");
}

TEST_F(DialectTest, ServiceScriptsMaintainTheUsersTablesAndCommit) {
  Session& session = database_.GetSession();
  session.Execute("create table orders (id int primary key, note text)");
  session.Execute("create index orders_note on orders (note)");
  session.Execute("insert into orders select g, 'n' || g from generate_series(1, 50) g");
  session.Execute("create materialized view order_notes as select note from orders");
  session.Commit();
  auto file_node = [&] {
    return database_.AdminValue("select relfilenode from pg_class where relname = 'orders_note'");
  };
  std::optional<std::string> before = file_node();

  std::vector<std::string> table = dialect_.ServiceScriptTable();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0], "3");
  std::vector<std::string> names;
  for (size_t id = 1; id < table.size(); ++id) {
    size_t separator = table[id].find("##");
    ASSERT_NE(separator, std::string::npos) << table[id];
    names.push_back(table[id].substr(0, separator));
    // The scripts run after the run's commit or rollback, inside the session's transaction.
    RunScript(table[id].substr(separator + 2));
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"852_rebuild_all_index.sql", "940_analyze_table_zyd.sql"}));
  session.Rollback();
  EXPECT_NE(file_node(), before) << "the index was not rebuilt";
  EXPECT_EQ(database_.AdminValue("select reltuples::int from pg_class where relname = 'orders'"),
            "50");
  EXPECT_EQ(
      database_.AdminValue("select reltuples::int from pg_class where relname = 'order_notes'"),
      "50");
}

// The names the logon pins the settings and report tables by are the schema and table as
// format('%I.%I') quotes them from pg_class and pg_namespace, null for a table the search path
// does not reach: the catalog join that named them before answers the same over odd schemas.
TEST_F(DialectTest, LogonNamesTablesAsTheCatalogJoinDoes) {
  for (const char* schema : {"\"Product Data\"", "\"select\"", "\"ПРОДУКТ\"", "hidden"})
    database_.Admin(std::string("create schema ") + schema + " authorization \"" +
                    database_.Role() + "\"");
  database_.Admin(
      "create table \"Product Data\".dict_setting (setting_id varchar);\n"
      "create table \"Product Data\".rm_menu (id int);\n"
      "create table \"select\".rm_folder (id int);\n"
      "create table \"ПРОДУКТ\".rm_report (id int);\n"
      "create table hidden.rm_dfm (id int)");
  // Another session's temporary table of the same name is not the product's.
  std::unique_ptr<Session> other = database_.NewSession();
  other->Connect();
  other->Execute("create temporary table dict_setting (id int)");
  other->Execute("create temporary table rm_dfm (id int)");

  std::vector<std::string> tables = ReportTables::Names();
  tables.insert(tables.begin(), "dict_setting");
  // The join as a scalar subquery over the classes that `condition` picks.
  const auto joined_name = [](const std::string& condition) {
    return "(select format('%I.%I', n.nspname, c.relname) from pg_class c join pg_namespace n "
           "on n.oid = c.relnamespace where " +
           condition + ")";
  };
  std::vector<std::string> columns;
  for (const std::string& table : tables)
    columns.push_back(joined_name("c.oid = to_regclass('" + table + "')") + " as " + table);
  const std::string joined = "select " + Join(columns, ", ");
  Session& session = database_.GetSession();
  const auto answers = [&]() {
    Row row = session.Execute(dialect_.SettingsTableStatement()).rows.at(0);
    const Row report = session.Execute(dialect_.ReportTablesStatement()).rows.at(0);
    row.insert(row.end(), report.begin(), report.end());
    return row;
  };
  struct Case {
    const char* search_path;
    const char* dict_setting;  // the expected name of the settings table, or null
  };
  const Case cases[] = {
      {"public", "public.dict_setting"},
      {"\"Product Data\", public", "\"Product Data\".dict_setting"},
      {"\"$user\", public", "public.dict_setting"},
      {"\"select\", \"ПРОДУКТ\"", nullptr},
  };
  for (const Case& c : cases) {
    session.Execute(std::string("set search_path = ") + c.search_path);
    const Row expected = session.Execute(joined).rows.at(0);
    EXPECT_EQ(answers(), expected) << c.search_path;
    EXPECT_EQ(expected.front(),
              c.dict_setting ? std::optional<std::string>(c.dict_setting) : std::nullopt)
        << c.search_path;
  }
  // The last search path reaches the odd schemas only.
  const Row odd = answers();
  EXPECT_EQ(odd[2], "\"select\".rm_folder");
  EXPECT_EQ(odd[4], "\"ПРОДУКТ\".rm_report");
  EXPECT_EQ(odd[3], std::nullopt) << "hidden.rm_dfm is off the search path";

  // A session's own temporary table (which a logon never has yet) is named by its schema's
  // alias, pg_temp: the same table.
  session.Execute("create temporary table rm_pipeline (id int)");
  const std::string temporary = answers()[5].value_or("");
  EXPECT_EQ(temporary, "pg_temp.rm_pipeline");
  const std::string own =
      joined_name("c.relname = 'rm_pipeline' and c.relnamespace = pg_my_temp_schema()");
  EXPECT_EQ(
      session
          .Execute("select to_regclass(" + QuoteLiteral(temporary) + ") = to_regclass(" + own + ")")
          .rows.at(0)
          .at(0),
      "t");
}

}  // namespace
}  // namespace korvex::db
