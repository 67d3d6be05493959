// The PostgreSQL session's fixed settings on a real server: it talks UTF8 and keeps
// standard_conforming_strings on whatever the database, the environment or a script says, so the
// text a script means is the text stored, and a literal ends where the splitter ends it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/pg_test.h"
#include "../support/scoped_environment.h"
#include "db/session.h"
#include "executors_fixture.h"

namespace korvex::db {
namespace {

using test::ScopedEnvironment;
using test::TestDatabase;
using ::testing::HasSubstr;

constexpr const char* kEncodingRefused = "Змінювати client_encoding заборонено";
constexpr const char* kStringsRefused = "Вимикати standard_conforming_strings заборонено";

std::string Show(Session& session, const std::string& setting) {
  return session.Execute("show " + setting).rows.at(0).at(0).value_or("");
}

// Every statement's outcome, as a script runs a batch: what follows the statement it stopped at
// goes again.
std::vector<BatchOutcome> RunBatch(Session& session, const std::vector<std::string>& batch) {
  std::vector<BatchOutcome> outcomes;
  while (outcomes.size() < batch.size()) {
    for (BatchOutcome& outcome : session.ExecuteBatch(
             {batch.begin() + static_cast<std::ptrdiff_t>(outcomes.size()), batch.end()}))
      outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

// A WIN1251 database whose defaults are the wrong ones, and an administrator whose environment
// asks for WIN1251 too.
class SessionSettingsTest : public ::testing::Test {
 protected:
  SessionSettingsTest() {
    database_.Admin("alter database \"" + database_.Name() +
                    "\" set standard_conforming_strings = off");
    database_.Admin("alter database \"" + database_.Name() + "\" set client_encoding = 'WIN1251'");
    database_.Admin("create table notes (id int, note text)");
    database_.Admin("alter table notes owner to \"" + database_.Role() + "\"");
    session_ = database_.NewSession();
    session_->Connect();
  }

  // The stored note as UTF-8 bytes in hex, whatever encoding anyone's connection uses.
  std::string StoredHex(int id) {
    return database_
        .AdminValue("select encode(convert_to(note, 'UTF8'), 'hex') from notes where id = " +
                    std::to_string(id))
        .value_or("<null>");
  }

  ScopedEnvironment client_encoding_{"PGCLIENTENCODING", "WIN1251"};
  TestDatabase database_{TestDatabase::Options{.connect = false, .encoding = "WIN1251"}};
  std::unique_ptr<Session> session_;
};

TEST_F(SessionSettingsTest, CyrillicAndBackslashesAreStoredAsWritten) {
  EXPECT_EQ(Show(*session_, "client_encoding"), "UTF8");
  EXPECT_EQ(Show(*session_, "standard_conforming_strings"), "on");
  session_->Execute("insert into notes values (1, 'ФОП Іваненко')");
  session_->Execute("insert into notes values (2, 'C:\\')");
  session_->Commit();
  EXPECT_EQ(StoredHex(1), Hex("ФОП Іваненко"));
  EXPECT_EQ(StoredHex(2), Hex("C:\\"));
}

TEST_F(SessionSettingsTest, ScriptsMayRestateTheSettingsButNotChangeThem) {
  struct Case {
    const char* statement;
    const char* refusal;  // null: accepted
  };
  const Case cases[] = {
      {"SET client_encoding = 'UTF8'", nullptr},
      {"set names 'utf8'", nullptr},
      {"SET standard_conforming_strings = on", nullptr},
      {"select pg_catalog.set_config('search_path', 'public', false)", nullptr},
      {"set client_encoding to 'WIN1251'", kEncodingRefused},
      {"SET NAMES 'WIN866'", kEncodingRefused},
      {"set local client_encoding = 'SQL_ASCII'", kEncodingRefused},
      {"select set_config('client_encoding', 'WIN1251', false)", kEncodingRefused},
      {"SET standard_conforming_strings = off", kStringsRefused},
      {"set session standard_conforming_strings to false", kStringsRefused},
      {"select set_config('standard_conforming_strings', 'off', true)", kStringsRefused},
      // The database's default is off: a reset would fall back to it.
      {"reset standard_conforming_strings", kStringsRefused},
      {"reset all", kStringsRefused},
  };
  for (const Case& c : cases) {
    try {
      session_->Execute(c.statement);
      EXPECT_EQ(c.refusal, nullptr) << c.statement << " was accepted";
    } catch (const DatabaseError& error) {
      ASSERT_NE(c.refusal, nullptr) << c.statement << ": " << error.what();
      EXPECT_THAT(error.what(), HasSubstr(c.refusal)) << c.statement;
    }
    EXPECT_EQ(Show(*session_, "client_encoding"), "UTF8") << c.statement;
    EXPECT_EQ(Show(*session_, "standard_conforming_strings"), "on") << c.statement;
  }
  // Neither a commit nor a rollback brings a refused value back.
  session_->Execute("set standard_conforming_strings = on");
  session_->Commit();
  EXPECT_THROW(session_->Execute("set standard_conforming_strings = off"), DatabaseError);
  session_->Rollback();
  EXPECT_EQ(Show(*session_, "standard_conforming_strings"), "on");
  EXPECT_THROW(session_->Execute("set client_encoding = 'WIN1251'"), DatabaseError);
  session_->Commit();
  EXPECT_EQ(Show(*session_, "client_encoding"), "UTF8");
  session_->Execute("insert into notes values (3, 'Шлях C:\\')");
  session_->Commit();
  EXPECT_EQ(StoredHex(3), Hex("Шлях C:\\"));
}

// A refused statement is undone as a failed one is: what else it did goes with its setting, alone
// and in a batch, while the statements beside it keep their effects.
TEST_F(SessionSettingsTest, ARefusedStatementLeavesNothingOfWhatItDid) {
  const std::string refused[] = {
      "with written as (insert into notes values (10, 'gone') returning id) "
      "select set_config('client_encoding', 'WIN1251', false) from written",
      "do $$ begin insert into notes values (10, 'gone'); "
      "set standard_conforming_strings = off; end $$",
  };
  for (const std::string& statement : refused) {
    SCOPED_TRACE(statement);
    session_->Execute("insert into notes values (9, 'kept')");
    EXPECT_THROW(session_->Execute(statement), DatabaseError);
    EXPECT_EQ(session_->Execute("select count(*) from notes where id = 10").rows.at(0).at(0), "0");
    const std::vector<std::string> batch = {"insert into notes values (11, 'kept')", statement,
                                            "insert into notes values (12, 'kept')"};
    const std::vector<BatchOutcome> outcomes = RunBatch(*session_, batch);
    EXPECT_FALSE(outcomes[0].error.has_value());
    ASSERT_TRUE(outcomes[1].error.has_value());
    EXPECT_THAT(outcomes[1].error->what(), HasSubstr("заборонено"));
    EXPECT_FALSE(outcomes[2].error.has_value());
    session_->Commit();
    EXPECT_EQ(database_.AdminValue("select string_agg(id::text, ',' order by id) from notes"),
              "9,11,12");
    EXPECT_EQ(Show(*session_, "client_encoding"), "UTF8");
    EXPECT_EQ(Show(*session_, "standard_conforming_strings"), "on");
    database_.Admin("delete from notes");
  }
}

// A change the statement's text does not show (a trigger, a block's SET NAMES) shares a round trip
// with the statements after it; when one of them fails, the change is still refused at the
// statement that made it, and the failure is reported as that statement's own.
TEST_F(SessionSettingsTest, AHiddenChangeBeforeAFailureIsRefusedAtItsOwnStatement) {
  database_.Admin(
      "create function switch_encoding() returns trigger language plpgsql as $$ begin "
      "if new.note = 'switch' then perform set_config('client_encoding', 'WIN1251', false); "
      "end if; return new; end $$");
  database_.Admin(
      "create trigger switch before insert on notes for each row execute function "
      "switch_encoding()");
  const std::string hidden[] = {"insert into notes values (20, 'switch')",
                                "do $$ begin insert into notes values (20, 'block'); "
                                "set names 'WIN866'; end $$"};
  for (const std::string& statement : hidden) {
    SCOPED_TRACE(statement);
    const std::vector<std::string> batch = {statement, "insert into notes values ('x', 'bad')",
                                            "insert into notes values (21, 'kept')"};
    const std::vector<BatchOutcome> outcomes = RunBatch(*session_, batch);
    ASSERT_TRUE(outcomes[0].error.has_value());
    EXPECT_THAT(outcomes[0].error->what(), HasSubstr(kEncodingRefused));
    ASSERT_TRUE(outcomes[1].error.has_value());
    EXPECT_THAT(outcomes[1].error->what(), HasSubstr("\"x\""));
    EXPECT_FALSE(outcomes[2].error.has_value());
    session_->Commit();
    EXPECT_EQ(database_.AdminValue("select string_agg(id::text, ',' order by id) from notes"),
              "21");
    EXPECT_EQ(Show(*session_, "client_encoding"), "UTF8");
    database_.Admin("delete from notes");
  }
}

TEST_F(SessionSettingsTest, AConnectionStringCannotChooseAnotherEncoding) {
  std::unique_ptr<Session> session = database_.NewSession();
  session->SetLogonDatabase(database_.ConnInfo() + " client_encoding=WIN1251");
  session->Connect();
  EXPECT_EQ(Show(*session, "client_encoding"), "UTF8");
}

}  // namespace
}  // namespace korvex::db
