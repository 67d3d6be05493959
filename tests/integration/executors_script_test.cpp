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
  EXPECT_NE(Script().Errors[0].find("Unknown command \"foo bar;\" (line 3)"), std::string::npos)
      << Script().Errors[0];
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
