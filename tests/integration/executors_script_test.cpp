// SCRIPT items on a real server: encodings, failing commands, and the end of a run.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "executors_fixture.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {
namespace {

using ScriptExecutorTest = ExecutorTest;

// Runs SQL scripts through TcScriptExecutor on a live server and checks the log, the errors and
// the rows they leave. Single items go through the fixture's Run, while SeveralItems feeds a list
// to ExecuteSeveral, whose log has to match that of the same items run one by one. A run does not
// commit, so rows are read on the same session until a commit makes them visible elsewhere.
// Statements the server refuses are recorded and answered with false, whereas an injected Error
// leaves the run as an exception.
constexpr char kItem[] = "UPD1.0.0.5\\010_note.sql";

TEST_F(ScriptExecutorTest, CyrillicReachesTheDatabaseInEitherEncoding) {
  ExecAndCommit("create table note (id integer, txt varchar(100))");
  // The letters ї, ґ and Є lie outside the contiguous range that holds most of the alphabet in
  // windows-1251, so a conversion that handled just that range would show here.
  const std::string text = "Привіт, їжак і ґанок: Є";
  const auto insert = [&](int id) {
    return "insert into note values (" + std::to_string(id) + ", '" + text + "');\n";
  };
  struct Case {
    std::string bytes;
    const char* label;
  };
  // The executor is given the bytes and a file name but no encoding, so it has to tell the three
  // apart by content. The mark must not become part of the first command.
  const Case cases[] = {
      {Utf8ToCp1251(insert(1)), "windows-1251"},
      {insert(2), "utf-8"},
      {"\xEF\xBB\xBF" + insert(3), "utf-8 with a byte-order mark"},
  };
  TcScriptExecutor executor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(Run(executor, ItemStream::Kind::Script, c.bytes, kItem));
  }
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
  // AdminRows does not read through the module's session, so the inserts have to be committed
  // first.
  Session().Commit();
  const auto rows = database_.AdminRows("select id, txt from note order by id");
  ASSERT_EQ(rows.size(), 3u);
  for (const db::Row& row : rows) {
    EXPECT_EQ(row.at(1), text) << "id " << row.at(0).value_or("null");
  }
}

TEST_F(ScriptExecutorTest, ARefusedLineIsNamedByItsLineInTheItemsFile) {
  TcScriptExecutor executor;
  EXPECT_FALSE(Run(executor, ItemStream::Kind::Script, "-- setup\r\n\r\nfoo bar;\r\n", kItem));
  ASSERT_EQ(Script().Errors.size(), 1u);
  EXPECT_NE(Script().Errors[0].find("Невідома команда \"foo bar;\" (рядок 3)"), std::string::npos)
      << Script().Errors[0];
}

// The server places an error in the statement it ran; the log names that place as the line of
// the item's file, wherever the statement starts in it and whichever way it was sent.
TEST_F(ScriptExecutorTest, AServerErrorIsNamedByItsLineInTheItemsFile) {
  ExecAndCommit("create table note (id integer, txt varchar(100))");
  struct Case {
    const char* label;
    std::string script;
    std::string first_line;  // the error message's first line, with the line of the file
  };
  const Case cases[] = {
      {"the third of a batch of statements, on its second line, after a comment",
       "-- три інструкції\r\n"
       "insert into note values (1, 'a');\r\n"
       "insert into note values (2, 'b');\r\n"
       "/* третя\r\n   з помилкою */\r\n"
       "insert into note\r\n"
       "  valuez (3, 'c');\r\n",
       "ERROR:  syntax error at or near \"valuez\" (рядок 7)"},
      {"a statement run alone, Cyrillic before the place (characters, not bytes)",
       "select 1 as x;\n"
       "select 'щщщщщщщщщщщщщщщщщщщщщщщщщщщщщщ' as a,\n"
       "       no_such_column from note;\n",
       "ERROR:  column \"no_such_column\" does not exist (рядок 3)"},
      {"a PL/pgSQL block, placed inside its body", "do $$\nbegin\n  perfrm 1;\nend $$;\n",
       "ERROR:  syntax error at or near \"perfrm\" (рядок 3)"},
      {"a PL/pgSQL block that fails while it runs, placed by its context",
       "select 1 as x;\n"
       "do $$\n"
       "begin\n"
       "  perform 1;\n"
       "  raise exception 'stop here';\n"
       "end $$;\n",
       "ERROR:  stop here (рядок 5)"},
      {"an error the server places nowhere names no line", "select 1 / 0 as x;\n",
       "ERROR:  division by zero\r\n"},
  };
  TcScriptExecutor executor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one script component, so errors left from the previous case would break the
    // count below.
    Script().Errors.clear();
    EXPECT_FALSE(Run(executor, ItemStream::Kind::Script, c.script, kItem));
    ASSERT_EQ(Script().Errors.size(), 1u);
    EXPECT_NE(Script().Errors[0].find(c.first_line), std::string::npos) << Script().Errors[0];
  }
  // The statements before the failed one ran.
  EXPECT_EQ(Session().Execute("select count(*) from note").rows.at(0).at(0), "2");
}

TEST_F(ScriptExecutorTest, EachFailedCommandRecordsTheOutputSinceThePreviousOne) {
  ExecAndCommit("create table note (id integer)");
  // An error normally aborts the whole PostgreSQL transaction, yet the insert between the two
  // failures has to succeed and remain, so a refused command must not take the transaction with
  // it.
  const std::string script =
      "insert into missing_a values (1);\n"
      "insert into note values (7);\n"
      "insert into missing_b values (2);\n";
  TcScriptExecutor executor;
  EXPECT_FALSE(Run(executor, ItemStream::Kind::Script, script, kItem));

  const auto& errors = Script().Errors;
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("missing_a"), std::string::npos);
  EXPECT_EQ(errors[0].find("missing_b"), std::string::npos);
  EXPECT_EQ(errors[1].find("missing_a"), std::string::npos);
  // The successful insert is part of the second error, because it ran after the first error had
  // been recorded.
  EXPECT_NE(errors[1].find("insert into note values (7)"), std::string::npos);
  EXPECT_NE(errors[1].find("missing_b"), std::string::npos);

  const auto& log = Script().Log;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with(ItemBanner(kItem))) << log[0];
  // The two errors joined give the beginning of the logged output, so no text between them is lost
  // or repeated.
  EXPECT_TRUE(log[0].starts_with(errors[0] + errors[1])) << log[0];
  EXPECT_EQ(log[1], "Час виконання < 1 хвилини\r\n");

  // The command that worked stays in the open transaction.
  EXPECT_EQ(Session().Execute("select count(*) from note").rows.at(0).at(0), "1");
}

TEST_F(ScriptExecutorTest, ARunThatRaisesStillLogsItsOutputAndTime) {
  ExecAndCommit("create table note (id integer)");
  // The session throws a plain Error for the second statement. That is not a refusal by the
  // server, so the run ends with an exception, yet its output and time line must already be
  // logged.
  Faults().FailStatementsContaining("raise_here");
  TcScriptExecutor executor;
  EXPECT_THROW(Run(executor, ItemStream::Kind::Script,
                   "insert into note values (1);\nselect 'raise_here';\n", kItem),
               Error);
  const auto& log = Script().Log;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with(ItemBanner(kItem))) << log[0];
  EXPECT_NE(log[0].find("insert into note values (1)"), std::string::npos) << log[0];
  EXPECT_EQ(log[1], "Час виконання < 1 хвилини\r\n");
}

// Feeds ExecuteSeveral the items (name, bytes) one after another.
class SeveralItems {
 public:
  explicit SeveralItems(std::vector<std::pair<std::string, std::string>> items)
      : items_(std::move(items)) {}
  // The first callback hands out the next item and returns false when the list is used up. The
  // second notes the name of the item it is called for, using its index in the list, which relies
  // on the items being numbered from 0 in the order they were handed out.
  bool Run(TcScriptExecutor& executor, std::vector<std::string>* begun = nullptr) {
    size_t next = 0;
    return executor.ExecuteSeveral(
        [&](TrExecutorParams& params) {
          if (next == items_.size())
            return false;
          // One stream serves all the items, so asking for the next one overwrites the text of the
          // previous one.
          stream_.content = items_[next].second;
          params = TrExecutorParams{&stream_, items_[next++].first};
          return true;
        },
        [&](size_t i) {
          if (begun != nullptr)
            begun->push_back(items_[i].first);
          return true;
        });
  }
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
  ItemStream stream_{ItemStream::Kind::Script};
};

// Items run together, their statements in the server's batches, log and record exactly what the
// same items run one by one on a session that does not batch, a failing statement in the middle
// item included, and leave the same rows.
TEST_F(ScriptExecutorTest, ItemsRunTogetherLogWhatEachLogsAlone) {
  // The second insert of the middle item repeats primary key 1 and fails, while the update after
  // it still has to run. The rows end as 1one,2changed,3Привіт.
  SeveralItems items({
      {"UPD1.0.0.5\\010_a.sql",
       "create table note (id integer primary key, txt varchar(20));\n"
       "insert into note values (1, 'one');\n"},
      {"UPD1.0.0.5\\020_b.sql",
       "insert into note values (2, 'two');\ninsert into note values (1, 'again');\n"
       "update note set txt = 'changed' where id = 2;\n"},
      {"UPD1.0.0.5\\030_c.sql", Utf8ToCp1251("insert into note values (3, 'Привіт');\n")},
  });
  const std::string rows = "select string_agg(id || txt, ',' order by id) from note";
  TcScriptExecutor alone;
  for (const auto& [name, bytes] : items.Items())
    Run(alone, ItemStream::Kind::Script, bytes, name);
  // Copies, because the comparison comes after the rollback and a run on another module.
  const std::vector<std::string> log = Script().Log;
  const std::vector<std::string> errors = Script().Errors;
  const auto alone_rows = Session().Execute(rows).rows;
  // Creating a table is transactional in PostgreSQL, so this removes note as well. Otherwise the
  // second session could not create it while the first still held its own uncommitted one.
  Session().Rollback();

  // This module gets its session directly, without the fault-injecting wrapper that the fixture
  // puts around its own. Its logon is set after the module has taken the session, as in the
  // fixture.
  db::TdmMain batching(database_.NewSession());
  database_.SetLogon(batching.ossnMain());
  batching.ossnMain().Connect();
  db::ScopedDataModule scope(batching);
  TcScriptExecutor together;
  std::vector<std::string> begun;
  EXPECT_FALSE(items.Run(together, &begun));
  EXPECT_EQ(begun, (std::vector<std::string>{"UPD1.0.0.5\\010_a.sql", "UPD1.0.0.5\\020_b.sql",
                                             "UPD1.0.0.5\\030_c.sql"}));
  EXPECT_EQ(batching.OraScript().Log, log);
  // Two entries for each of three items, the output and the time line, so index 2 is the output of
  // the second item.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_TRUE(log[2].starts_with(ItemBanner("UPD1.0.0.5\\020_b.sql"))) << log[2];
  EXPECT_EQ(batching.OraScript().Errors, errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(ItemBanner("UPD1.0.0.5\\020_b.sql"))) << errors[0];
  EXPECT_EQ(batching.ossnMain().Execute(rows).rows, alone_rows);
}

// An error that leaves the run still logs the item it broke with its output and time line; the
// items after it neither run nor log.
TEST_F(ScriptExecutorTest, ItemsRunTogetherStillLogTheItemThatRaises) {
  ExecAndCommit("create table note (id integer)");
  Faults().FailStatementsContaining("raise_here");
  // The marker sits in a comment inside the statement, which is otherwise valid. A row with id 0
  // would mean that the statement had reached the server.
  SeveralItems items(
      {{"UPD1.0.0.5\\010_a.sql", "insert into note values (1);\n"},
       {"UPD1.0.0.5\\020_b.sql",
        "insert into note values (2);\ninsert into note values (0) -- raise_here\n;\n"},
       {"UPD1.0.0.5\\030_c.sql", "insert into note values (3);\n"}});
  TcScriptExecutor executor;
  EXPECT_THROW(items.Run(executor), Error);
  const auto& log = Script().Log;
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[2].starts_with(ItemBanner("UPD1.0.0.5\\020_b.sql"))) << log[2];
  EXPECT_NE(log[2].find("insert into note values (2)"), std::string::npos) << log[2];
  EXPECT_EQ(log[3], "Час виконання < 1 хвилини\r\n");
  EXPECT_EQ(Session().Execute("select string_agg(id::text, ',' order by id) from note").rows,
            std::vector<db::Row>{{"1,2"}});
}

// Content of kind Bytes is not run, though it reads like SQL: dropping a table that does not exist
// would have recorded an error. The item's banner goes to Lines and nothing is logged.
TEST_F(ScriptExecutorTest, BytesAreNoScript) {
  TcScriptExecutor executor;
  EXPECT_TRUE(Run(executor, ItemStream::Kind::Bytes, "drop table nothing;", kItem));
  EXPECT_EQ(Script().Lines, std::vector<std::string>{ItemBanner(kItem)});
  EXPECT_EQ(Script().Log, std::vector<std::string>{});
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
}

// The message is recorded as given, trailing space included. The table was committed beforehand,
// so it survives the rollback and is merely empty.
TEST_F(ScriptExecutorTest, RollbackUndoesUncommittedWorkAndRecordsItsMessage) {
  ExecAndCommit("create table note (id integer)");
  TcScriptExecutor executor;
  ASSERT_TRUE(Run(executor, ItemStream::Kind::Script, "insert into note values (1);", kItem));
  executor.Rollback("Модифікація пройшла з помилками ");
  EXPECT_EQ(Script().Errors, std::vector<std::string>{"Модифікація пройшла з помилками "});
  EXPECT_EQ(Session().Execute("select count(*) from note").rows.at(0).at(0), "0");
}

TEST_F(ScriptExecutorTest, CommitMakesTheWorkVisibleAndLogsItsLine) {
  ExecAndCommit("create table note (id integer)");
  TcScriptExecutor executor;
  ASSERT_TRUE(Run(executor, ItemStream::Kind::Script, "insert into note values (1);", kItem));
  executor.Commit();
  EXPECT_EQ(Script().Log.back(), "Модифікація успішно виконана");
  // The count is read outside the module's session, where uncommitted rows would not be seen.
  EXPECT_EQ(database_.AdminValue("select count(*) from note"), "1");
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
}

}  // namespace
}  // namespace korvex
