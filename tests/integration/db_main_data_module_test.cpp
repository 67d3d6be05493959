// The main data module on a real server: after-logon actions, ExecWithVariables, the settings
// reader, the single-row query helper, the session count and the readiness probe.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../support/pg_test.h"
#include "db/dialect.h"
#include "db/engines.h"
#include "db/main_data_module.h"
#include "db/ora_query.h"
#include "db/ora_script.h"

namespace korvex::db {
namespace {

using test::TestDatabase;

// Fixture with a product schema and a module whose session is not logged on yet, so a test can
// change the database or the role before it calls Connect. `module_` is built from `database_`, so
// it has to be declared after it; it is also destroyed first.
class DataModuleTest : public ::testing::Test {
 protected:
  DataModuleTest() : module_(database_.NewSession()) {}

  // The logon values are set here because the module's constructor clears those its session came
  // with.
  void Connect() {
    database_.SetLogon(module_.ossnMain());
    module_.ossnMain().SetConnected(true);
  }
  // Answers the first column of the first row. A statement without rows throws from `at`, and a
  // null reads as `<null>` so it differs from an empty string.
  std::string Value(std::string_view sql) {
    return module_.ossnMain().Execute(sql).rows.at(0).at(0).value_or("<null>");
  }

  TestDatabase database_{TestDatabase::Options{.product_schema = true, .connect = false}};
  TdmMain module_;
};

TEST_F(DataModuleTest, CreationClearsTheLogonValuesAndDisconnects) {
  std::unique_ptr<Session> session = database_.NewSession();
  // The session is logged on first, so the constructor has a connection and logon values to clear.
  session->Connect();
  TdmMain module(std::move(session));
  EXPECT_FALSE(module.ossnMain().Connected());
  EXPECT_EQ(module.ossnMain().LogonUsername(), "");
  EXPECT_EQ(module.ossnMain().LogonPassword(), "");
  EXPECT_EQ(module.ossnMain().LogonDatabase(), "");
}

TEST_F(DataModuleTest, AfterLogonSettingsHoldAndSurviveALaterRollback) {
  Connect();
  // The second pass is the point of the loop. PostgreSQL undoes a `set` made in a transaction that
  // rolls back, so settings left uncommitted by the logon would be gone after the first Rollback.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(Value("show datestyle"), "German, DMY") << pass;
    EXPECT_EQ(Value("show application_name"), "korvex") << pass;
    EXPECT_EQ(Value("select cast('2024-12-20 22:15:07' as timestamp)"), "20.12.2024 22:15:07");
    // Day comes first: `03.04.2024` must be 3 April. Read month first it would be 4 March and the
    // comparison would give `f`.
    EXPECT_EQ(Value("select cast('03.04.2024' as date) = date '2024-04-03'"), "t");
    module_.ossnMain().Rollback();
  }
  // Each logon repeats them.
  module_.ossnMain().Disconnect();
  // Connects directly, with the logon values still held from the first Connect.
  module_.ossnMain().Connect();
  EXPECT_EQ(Value("show datestyle"), "German, DMY");
}

TEST_F(DataModuleTest, ExecWithVariablesTakesValuesInOrderOrAsPairs) {
  Connect();
  const std::string insert = "insert into dict_setting values (:id, :value)";
  struct Case {
    const char* label;
    std::vector<std::string> values;
    const char* id;
    std::optional<std::string> value;
  };
  // Two values for the two variables are taken by position. Four values are read as name and value
  // pairs, where `ID` finds `:id` regardless of case. In the last case `nope` has no variable and
  // is dropped, while `:value` gets no value and is stored as null.
  const Case cases[] = {
      {"one value per variable, in order", {"ID_A", "1"}, "ID_A", "1"},
      {"pairs in any order", {"value", "2", "ID", "ID_B"}, "ID_B", "2"},
      {"unknown names ignored, missing ones null",
       {"id", "ID_C", "nope", "x"},
       "ID_C",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // An insert gives no result column, so success is an empty answer.
    EXPECT_EQ(module_.ExecWithVariables(insert, c.values), "") << c.label;
    EXPECT_EQ(module_.Params().size(), 2u) << c.label;
    // Params keeps the spelling and order of the statement, even where the caller passed `ID` or
    // named `value` first.
    EXPECT_EQ(module_.Params()[0].first, "id") << c.label;
    // A row that was not inserted throws from `at`, so a null setting in the last case cannot be
    // mistaken for a missing row.
    EXPECT_EQ(module_.ossnMain()
                  .Execute("select setting_value from dict_setting where setting_id = '" +
                           std::string(c.id) + "'")
                  .rows.at(0)
                  .at(0),
              c.value)
        << c.label;
  }
}

TEST_F(DataModuleTest, ExecWithVariablesAnswersTheResultColumn) {
  Connect();
  // `x` is both a variable and a column here. The statement runs with `abc`, giving `ABC`, and
  // afterwards the column's 5 replaces the variable's value in Params. The `result` column has no
  // variable and is added behind it.
  EXPECT_EQ(module_.ExecWithVariables("select upper(:x) as result, 5 as x", {"abc"}), "ABC");
  ASSERT_EQ(module_.Params().size(), 2u);
  EXPECT_EQ(module_.Params()[0], (std::pair<std::string, std::optional<std::string>>{"x", "5"}));
  EXPECT_EQ(module_.Params()[1],
            (std::pair<std::string, std::optional<std::string>>{"result", "ABC"}));
  // A null result and a missing `result` column both answer an empty string, so a caller cannot
  // tell them apart.
  EXPECT_EQ(module_.ExecWithVariables("select null::text as result"), "");
  EXPECT_EQ(module_.ExecWithVariables("select 1 as other"), "");
  // A value given for "result" is no answer when the statement gives none.
  EXPECT_EQ(module_.ExecWithVariables("select 1 as other", {"result", "echo"}), "");
  // The statement has no variables, so the value passed for `result` leaves no entry. Neither does
  // the column `other`, which is no variable and not named `result`.
  EXPECT_TRUE(module_.Params().empty());
}

TEST_F(DataModuleTest, ReadDictSettingMatchesIdsInEitherCaseAndTrims) {
  database_.Admin(
      "insert into dict_setting values ('Program_Version', '  1.0.0.5  '), ('lower_id', 'x'), "
      "('UPPER_ID', 'y'), ('DUP', '1'), ('dup', '2'), ('NULLED', null)");
  Connect();
  // `Dup` matches both `DUP` and `dup`, and an ambiguous id answers empty instead of picking a
  // row. A missing id and a null value answer empty as well.
  const std::pair<const char*, const char*> cases[] = {
      {"PROGRAM_VERSION", "1.0.0.5"},
      {"program_version", "1.0.0.5"},
      {"LOWER_ID", "x"},
      {"upper_id", "y"},
      {"missing", ""},
      {"Dup", ""},
      {"NULLED", ""},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(module_.ReadDictSetting(id), expected) << id;
  }
}

TEST_F(DataModuleTest, ReadDictSettingRaisesForAMissingTableOnly) {
  Connect();
  // Dropped after the logon, so the failure comes from the read and not from looking up the
  // table's name at logon.
  database_.Admin("drop table dict_setting");
  try {
    module_.ReadDictSetting("ANY");
    FAIL() << "a missing table must raise";
  } catch (const DatabaseError& error) {
    // The missing table is reported by the number Oracle uses for it, although the server is
    // PostgreSQL.
    EXPECT_EQ(error.Number(), 942);
  }
  // An error while the read runs answers empty.
  database_.Admin("set role \"" + database_.Role() +
                  "\"; create view dict_setting as select 'X'::varchar as setting_id, "
                  "(1 / 0)::varchar as setting_value; reset role");
  // Creating the view does not compute `1 / 0`. The table's name resolves again, and the division
  // fails when the setting is read.
  EXPECT_EQ(module_.ReadDictSetting("X"), "");
  // Neither left the transaction broken.
  EXPECT_EQ(Value("select 1"), "1");
  // A lost connection is no empty setting.
  database_.Admin(
      "select pg_terminate_backend(pid, 10000) from pg_stat_activity where usename = '" +
      database_.Role() + "'");
  EXPECT_THROW(module_.ReadDictSetting("X"), DatabaseError);
}

// A logon that fails on one of its statements (sent together) fails as that statement fails when
// it runs alone: the same text, number, SQLSTATE and statement, and no session is left.
TEST_F(DataModuleTest, ALogonFailsAsTheStatementItFailedOnFailsAlone) {
  const Dialect& dialect = module_.GetDialect();
  struct Case {
    const char* label;
    std::string statement;  // the one that fails
    std::string cause;      // what makes it fail, as the administrator
    std::string cure;
  };
  // Both causes work from outside the session. In the first, the administrator holds the advisory
  // lock and the role's 100 ms timeout ends the wait for it; in the second, the role loses the
  // right to call a function the statement needs. Each cure undoes its cause, so that the next
  // case and the final logon start clean.
  const Case cases[] = {
      {"the installer mark waits past the role's lock timeout", dialect.AfterLogonStatements()[2],
       "select pg_advisory_lock(1263949897, 2); alter role \"" + database_.Role() +
           "\" set lock_timeout = '100ms'",
       "select pg_advisory_unlock_all(); alter role \"" + database_.Role() + "\" reset all"},
      {"the settings table cannot be named", dialect.SettingsTableStatement(),
       "revoke execute on function pg_identify_object(oid, oid, integer) from public",
       "grant execute on function pg_identify_object(oid, oid, integer) to public"},
  };
  // Folds text, number, engine code and statement into one string, so a single comparison covers
  // all four. Exceptions other than DatabaseError pass through and fail the test.
  const auto error_of = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const DatabaseError& error) {
      return std::string(error.what()) + " [" + std::to_string(error.Number()) + " " +
             error.EngineCode() + "] in " + error.Statement();
    }
    return std::string("no error");
  };
  for (const Case& c : cases) {
    // Must come before either logon, because a role's settings are applied when a session starts.
    database_.Admin(c.cause);
    // A bare session does not go through the module's logon, so it can connect and then run the
    // failing statement by itself.
    std::unique_ptr<Session> alone = database_.NewSession();
    alone->Connect();
    const std::string expected = error_of([&] { alone->Execute(c.statement); });
    // Without this check a cause that had no effect would compare `no error` with `no error` and
    // pass.
    EXPECT_NE(expected, "no error") << c.label;
    EXPECT_EQ(error_of([&] { Connect(); }), expected) << c.label;
    EXPECT_FALSE(module_.ossnMain().Connected()) << c.label;
    database_.Admin(c.cure);
  }
  // The same module must still be able to log on after two failures.
  Connect();
  EXPECT_EQ(module_.SettingsTable(), "public.dict_setting");
}

// The table is pinned at logon: what a script does to the name resolution afterwards (the dump
// header's empty search_path, a temporary table of the same name) does not move the settings.
TEST_F(DataModuleTest, SettingsTableIsNamedWithItsSchemaAtLogon) {
  database_.Admin("create schema product authorization \"" + database_.Role() + "\"");
  database_.Admin("alter table dict_setting set schema product");
  // A role's search path takes effect at its next logon, so it is set before Connect.
  database_.Admin("alter role \"" + database_.Role() + "\" set search_path = product, public");
  database_.Admin("insert into product.dict_setting values ('PROGRAM_VERSION', '1.0.0.5')");
  EXPECT_EQ(module_.SettingsTable(), "dict_setting") << "before any logon";
  Connect();
  EXPECT_EQ(module_.SettingsTable(), "product.dict_setting");

  Session& session = module_.ossnMain();
  // With an empty search path a plain `dict_setting` is not found, so this read works through the
  // schema pinned at logon.
  session.Execute("select pg_catalog.set_config('search_path', '', false)");
  EXPECT_EQ(module_.ReadDictSetting("PROGRAM_VERSION"), "1.0.0.5");
  session.Execute("set search_path = public");
  // PostgreSQL looks in the temporary schema before the listed ones. A read by plain name would
  // now answer `temporary`.
  session.Execute(
      "create temporary table dict_setting (setting_id varchar, setting_value varchar)");
  session.Execute("insert into pg_temp.dict_setting values ('PROGRAM_VERSION', 'temporary')");
  EXPECT_EQ(module_.ReadDictSetting("PROGRAM_VERSION"), "1.0.0.5");

  // Without the table at logon the name stays plain, and the read raises as before.
  module_.ossnMain().Disconnect();
  database_.Admin("drop table product.dict_setting");
  module_.ossnMain().Connect();
  // The name pinned by the earlier logon must not linger: each logon looks the table up again.
  EXPECT_EQ(module_.SettingsTable(), "dict_setting");
  EXPECT_THROW(module_.ReadDictSetting("PROGRAM_VERSION"), DatabaseError);
}

TEST_F(DataModuleTest, OraQueryGetValueReadsTheOnlyRow) {
  Connect();
  Session& session = module_.ossnMain();
  // The column is asked for as `A` and found as `a`. The bound 41 comes back as the text 42.
  EXPECT_EQ(OraQueryGetValue("select cast(:i as int) + 1 as a", "A", session, {"i"}, {41LL}), "42");
  // Values come back in the order of the names asked for, not that of the select list: `c`, `b`,
  // `n` here, with 1.25 doubled to 2.5. A null column stays a null and is no error.
  EXPECT_EQ(OraQueryGetValues("select cast(:d as float8) * 2 as b, :s || '!' as c, null as n",
                              {"c", "b", "n"}, session, {"d", "s"}, {1.25, std::string("hi")}),
            (std::vector<std::optional<std::string>>{"hi!", "2.5", std::nullopt}));

  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"select 1 as a where false",
       "Помилка в функції OraQueryGetValue модуля uOracleDOA: запит не повертає жодного рядка"},
      {"select 1 as a union all select 2",
       "Помилка в функції OraQueryGetValue модуля uOracleDOA: запит повертає більше одного "
       "рядка"},
  };
  for (const Case& c : cases) {
    try {
      OraQueryGetValue(c.sql, "a", session);
      ADD_FAILURE() << c.sql;
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // The loop above catches the common base to compare texts. These lines pin the types, which let
  // a caller tell no row from too many.
  EXPECT_THROW(OraQueryGetValue("select 1 as a where false", "a", session), ESQLReturnsNoRows);
  EXPECT_THROW(OraQueryGetValue("select 1 as a union all select 2", "a", session),
               ESQLReturnsMoreThanOneRow);
  // An unknown column raises the general Error, while a statement the server rejects keeps its
  // DatabaseError.
  EXPECT_THROW(OraQueryGetValue("select 1 as a", "b", session), Error);
  EXPECT_THROW(OraQueryGetValue("select * from missing_table", "a", session), DatabaseError);

  // Comes last because the checks above need the connection.
  session.Disconnect();
  try {
    OraQueryGetValue("select 1 as a", "a", session);
    FAIL() << "a disconnected session must refuse the query";
  } catch (const ECantOpenOraQuery& error) {
    EXPECT_EQ(std::string(error.what()),
              "Помилка в функції OraQueryGetValue модуля uOracleDOA: відсутня TOracleQuery");
  }
}

// The count is read twice in one transaction: it must see sessions that came and went.
TEST_F(DataModuleTest, SessionCountSeesSessionsComeAndGoWithinATransaction) {
  Connect();
  std::string statement = module_.GetDialect().SessionCountStatement();
  // Reads the count on the module's own session, and nothing in this test commits between calls.
  // PostgreSQL can keep the activity it first read for the rest of a transaction, so a statement
  // that did not discard that snapshot would repeat its first answer.
  auto count = [&](const std::string& user) {
    return OraQueryGetValue(statement, "US", module_.ossnMain(), {"user_name"}, {user});
  };
  std::string upper = database_.Role();
  for (char& c : upper)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(count(database_.Role()), "1");
  {
    // The inner block ends this session: its object is destroyed there, before the count is read
    // again.
    std::unique_ptr<Session> other = database_.NewSession();
    other->Connect();
    EXPECT_EQ(count(upper), "2");
  }
  // A backend ends a moment after its client has gone: give it a few seconds.
  std::optional<std::string> after = count(database_.Role());
  // Waits at most 100 times 50 ms, about 5 seconds, and stops as soon as the count is back to 1.
  for (int i = 0; i < 100 && after != "1"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = count(database_.Role());
  }
  EXPECT_EQ(after, "1");
}

// The count reads the functions under the views pg_stat_activity and pg_locks: it answers as the
// count over the views does, for the role in any letter case, with another session of the role,
// and when that session is marked as an installer's as this one is since its logon.
TEST_F(DataModuleTest, SessionCountAnswersAsTheCountOverTheViews) {
  Connect();
  // The reference the dialect's statement is held against. The subquery on
  // `pg_stat_clear_snapshot` is there for its effect, since its condition is met anyway. Another
  // session holding the mark's advisory lock is left out, but the asking session counts itself
  // although it holds that lock too. The lock is matched by database as well as by key, because
  // advisory locks belong to one database.
  const std::string over_views =
      "select count(*) as us from pg_stat_activity\n"
      " where (select pg_stat_clear_snapshot()) is not null\n"
      "   and backend_type = 'client backend' and upper(usename) = upper(:user_name)\n"
      "   and (pid = pg_backend_pid() or pid not in (\n"
      "     select l.pid from pg_locks l where l.locktype = 'advisory' and l.granted\n"
      "        and l.database = (select oid from pg_database where datname = current_database())\n"
      "        and l.classid = 1263949897 and l.objid = 2 and l.objsubid = 2))";
  const std::string statement = module_.GetDialect().SessionCountStatement();
  std::string upper = database_.Role();
  for (char& c : upper)
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  Session& session = module_.ossnMain();
  std::unique_ptr<Session> other = database_.NewSession();
  const auto expect_counts = [&](const char* label, const char* role_count) {
    // The role must match in either letter case, and a name without sessions must give 0 rather
    // than no row.
    for (const std::string& user : {database_.Role(), upper, std::string("nobody_here")}) {
      const std::optional<std::string> count =
          OraQueryGetValue(statement, "US", session, {"user_name"}, {user});
      EXPECT_EQ(count, OraQueryGetValue(over_views, "US", session, {"user_name"}, {user}))
          << label << ", " << user;
      // Agreement alone would pass if both statements were wrong in the same way, so the absolute
      // count is checked too.
      EXPECT_EQ(count, user == "nobody_here" ? "0" : role_count) << label << ", " << user;
    }
  };
  expect_counts("this session alone", "1");
  // This session connects without the module, so it does not carry the installer's mark and is
  // counted.
  other->Connect();
  expect_counts("another session of the role", "2");
  // Takes the mark by hand. A shared lock can be held by several sessions at once, so it does not
  // wait for the one this module's session holds. The count falls from 2 to 1 while both sessions
  // stay connected.
  other->Execute("select pg_advisory_lock_shared(1263949897, 2)");
  expect_counts("the other session is an installer's", "1");
}

TEST_F(DataModuleTest, SelectEngineRefusesWhatThisMachineCannotReach) {
  // A module made without a session refuses access to it until an engine is selected.
  TdmMain module;
  EXPECT_FALSE(module.HasSession());
  EXPECT_THROW(module.ossnMain(), AssertionError);
  // These machines have no Oracle client: choosing Oracle fails with the loader's message.
  for (const char* engine : {"oracle", "ORACLE"}) {
    try {
      module.SelectEngine(engine);
      ADD_FAILURE() << engine;
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find("Не знайдено клієнт Oracle"), std::string::npos)
          << error.what();
    }
  }
  try {
    module.SelectEngine("mysql");
    ADD_FAILURE() << "mysql";
  } catch (const Error& error) {
    // An unknown engine must be named in the message, in quotes.
    EXPECT_NE(std::string(error.what()).find("\"mysql\""), std::string::npos);
  }
  // Failed selections leave the module without a session, so another engine can still be chosen.
  // The next line does so, with a name in mixed letter case.
  EXPECT_FALSE(module.HasSession());
  module.SelectEngine("PostgreSQL");
  EXPECT_EQ(module.GetDialect().EngineName(), "postgresql");
  // Selecting an engine creates the session but does not log on.
  EXPECT_FALSE(module.ossnMain().Connected());
}

TEST_F(DataModuleTest, TheScriptComponentIsMadeOnceOverTheMainSession) {
  // The script component is created on first use. Later calls hand out the same object, so a
  // reference taken earlier stays good.
  EXPECT_FALSE(module_.HasOraScript());
  TcOraScript& script = module_.OraScript();
  EXPECT_EQ(&script.GetSession(), &module_.ossnMain());
  EXPECT_EQ(&module_.OraScript(), &script);
  EXPECT_TRUE(module_.HasOraScript());
}

TEST_F(DataModuleTest, ScopedDataModuleInstallsAndRestores) {
  EXPECT_FALSE(HasDataModule());
  EXPECT_THROW(dmMain(), AssertionError);
  {
    // Installations nest: when a scope ends, the module installed before it comes back, and after
    // the outermost one there is none. Each module must outlive the scope that installs it, which
    // is why `inner_module` is declared outside the inner block.
    ScopedDataModule outer(module_);
    EXPECT_EQ(&dmMain(), &module_);
    TdmMain inner_module;
    {
      ScopedDataModule inner(inner_module);
      EXPECT_EQ(&dmMain(), &inner_module);
    }
    EXPECT_EQ(&dmMain(), &module_);
  }
  EXPECT_FALSE(HasDataModule());
}

TEST(DatabaseOpen, TrueForARunningServerThatRefusesTheProbe) {
  // Points libpq's defaults at the shared cluster. The session gets no logon values of its own,
  // and a server that answers with a refusal still counts as open.
  test::ScopedPgEnvironment environment(test::SharedCluster());
  TdmMain module(CreateSession(kPostgresEngine));
  EXPECT_TRUE(module.IsDatabaseOpen());
}

TEST(DatabaseOpen, FalseWhileASmartShutdownIsHeldOpenBySession) {
  // A cluster of its own, because this test shuts it down and other tests use the shared one.
  test::PrivateCluster cluster;
  test::ScopedPgEnvironment environment(cluster.Address());
  TdmMain module(CreateSession(kPostgresEngine));
  // Shows the probe answering true beforehand, so the false below comes from the shutdown.
  EXPECT_TRUE(module.IsDatabaseOpen());
  {
    // The open session keeps the server in its shutdown.
    test::PgAdmin holder(cluster.Address());
    cluster.BeginSmartShutdown();
    // The server takes the signal a moment after pg_ctl has sent it.
    bool open = true;
    // Polls for about 5 seconds at most, 100 times 50 ms, and ends at the first false answer.
    for (int attempt = 0; attempt < 100 && open; ++attempt) {
      open = module.IsDatabaseOpen();
      if (open)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(open);
    // A real logon now gets the number the probe looks for.
    std::unique_ptr<Session> session = CreateSession(kPostgresEngine);
    // The user name is the one value set here; the server's address comes from the environment set
    // above.
    session->SetLogonUsername(cluster.Address().superuser);
    try {
      session->Connect();
      ADD_FAILURE() << "a logon during shutdown must fail";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.Number(), kOraInitOrShutdown) << error.what();
      // PostgreSQL's own code for a server that cannot accept connections now. It is kept beside
      // the Oracle-style number, so both can be checked.
      EXPECT_EQ(error.EngineCode(), "57P03");
    }
  }
}

}  // namespace
}  // namespace korvex::db
