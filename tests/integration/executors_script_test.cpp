// SCRIPT items on a real server: encodings, failing commands, and the end of a run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "executors_fixture.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {
namespace {

using ScriptExecutorTest = ExecutorTest;

constexpr char kItem[] = "UPD1.0.0.5\\010_note.sql";

TEST_F(ScriptExecutorTest, CyrillicReachesTheDatabaseInEitherEncoding) {
  ExecAndCommit("create table note (id integer, txt varchar(100))");
  const std::string text = "Привіт, їжак і ґанок: Є";
  const auto insert = [&](int id) {
    return "insert into note values (" + std::to_string(id) + ", '" + text + "');\n";
  };
  struct Case {
    std::string bytes;
    const char* label;
  };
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
      {"an error the server places nowhere names no line", "select 1 / 0 as x;\n",
       "ERROR:  division by zero\r\n"},
  };
  TcScriptExecutor executor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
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
  EXPECT_NE(errors[1].find("insert into note values (7)"), std::string::npos);
  EXPECT_NE(errors[1].find("missing_b"), std::string::npos);

  const auto& log = Script().Log;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with(ItemBanner(kItem))) << log[0];
  EXPECT_TRUE(log[0].starts_with(errors[0] + errors[1])) << log[0];
  EXPECT_EQ(log[1], "Час виконання < 1 хвилини\r\n");

  // The command that worked stays in the open transaction.
  EXPECT_EQ(Session().Execute("select count(*) from note").rows.at(0).at(0), "1");
}

TEST_F(ScriptExecutorTest, ARunThatRaisesStillLogsItsOutputAndTime) {
  ExecAndCommit("create table note (id integer)");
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

TEST_F(ScriptExecutorTest, BytesAreNoScript) {
  TcScriptExecutor executor;
  EXPECT_TRUE(Run(executor, ItemStream::Kind::Bytes, "drop table nothing;", kItem));
  EXPECT_EQ(Script().Lines, std::vector<std::string>{ItemBanner(kItem)});
  EXPECT_EQ(Script().Log, std::vector<std::string>{});
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
}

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
  EXPECT_EQ(database_.AdminValue("select count(*) from note"), "1");
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
}

}  // namespace
}  // namespace korvex
