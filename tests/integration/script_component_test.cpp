// The script component on a real server: what its output list and error list hold, how script
// commands steer a run, and that the PostgreSQL dialect's own blocks run cleanly through it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "../support/pg_test.h"
#include "db/database_error.h"
#include "db/ora_script.h"
#include "db/postgres/postgres_dialect.h"
#include "db/session.h"
#include "executors_fixture.h"
#include "platform/interruption.h"
#include "platform/text.h"

namespace korvex {
namespace {

using Lines = std::vector<std::string>;

std::string Column(const std::string& text) {
  return text + std::string(40 - text.size(), ' ');
}

const std::string kDashes(40, '-');

// Hands RunSeveral the scripts one after another.
std::function<bool(Lines&)> OneAfterAnother(const Lines& scripts) {
  return [&scripts, next = size_t{0}](Lines& lines) mutable {
    if (next == scripts.size())
      return false;
    lines = {scripts[next++]};
    return true;
  };
}

std::string CrLfText(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\r\n";
  return text;
}

class ScriptComponentTest : public ::testing::Test {
 protected:
  db::Session& Session() { return database_.GetSession(); }

  // Runs the scripts together with a stop at the second one's begin; the begins and ends seen.
  Lines RunStoppingAtTheSecond(const Lines& scripts) {
    Lines events;
    EXPECT_TRUE(script_.RunSeveral(
        OneAfterAnother(scripts),
        [&](size_t i) {
          events.push_back("begin " + std::to_string(i));
          return i < 1;
        },
        [&](size_t i, std::chrono::steady_clock::duration) {
          events.push_back("end " + std::to_string(i));
        }));
    return events;
  }

  // The lines of the message the engine gives for a failing statement, as the component must
  // write them (PostgreSQL's messages may add "LINE 1: ..." and a caret line).
  Lines ErrorOf(const std::string& sql) {
    try {
      Session().Execute(sql);
    } catch (const db::DatabaseError& error) {
      Lines lines;
      std::string_view text = error.what();
      for (size_t end; (end = text.find('\n')) != std::string_view::npos;
           text.remove_prefix(end + 1)) {
        lines.emplace_back(text.substr(0, end));
      }
      if (!text.empty())
        lines.emplace_back(text);
      return lines;
    }
    ADD_FAILURE() << "no error from " << sql;
    return {};
  }

  // `lines` with the engine's message for `sql` and the closing empty line after them; when the
  // server places the error, its first line names `line` of the script.
  Lines WithError(Lines lines, const std::string& sql, int line = 0) {
    Lines message = ErrorOf(sql);
    if (line > 0 && !message.empty())
      message[0] += " (рядок " + std::to_string(line) + ")";
    for (std::string& text : message)
      lines.push_back(std::move(text));
    lines.emplace_back();
    return lines;
  }

  test::TestDatabase database_{test::TestDatabase::Options{.product_schema = true}};
  db::TcOraScript script_{Session()};
};

TEST_F(ScriptComponentTest, AFailedCommandIsRecordedAndTheRestRuns) {
  script_.Lines = {
      "create table item (id integer, name varchar(20));\n"
      "insert into item values (1, 'one');\n"
      "insert into missing values (2);\n"
      "insert into item values (3, 'three');\n"
      "select id, name from item order by id;"};
  int after_command = 0;
  std::vector<size_t> errors_at_on_error;
  script_.AfterCommand = [&] { ++after_command; };
  script_.OnError = [&] { errors_at_on_error.push_back(script_.Errors.size()); };

  EXPECT_FALSE(script_.Run());

  const Lines until_failure = WithError(
      {
          "create table item (id integer, name varchar(20))",
          "Table created",
          "",
          "insert into item values (1, 'one')",
          "1 row inserted",
          "",
          "insert into missing values (2)",
      },
      "insert into missing values (2)", 3);
  Lines expected = until_failure;
  expected.insert(expected.end(), {
                                      "insert into item values (3, 'three')",
                                      "1 row inserted",
                                      "",
                                      "select id, name from item order by id",
                                      Column("id") + " name",
                                      kDashes + " " + kDashes,
                                      Column("1") + " one",
                                      Column("3") + " three",
                                      "2 rows selected",
                                      "",
                                  });
  EXPECT_EQ(script_.Output, expected);
  EXPECT_EQ(script_.Errors, Lines{CrLfText(until_failure)});
  EXPECT_EQ(script_.OutputText(), CrLfText(expected));
  EXPECT_EQ(after_command, 5);
  EXPECT_EQ(errors_at_on_error, std::vector<size_t>{1});
  // The component commits nothing: the work waits in the session's transaction.
  EXPECT_EQ(database_.AdminValue("select count(*) from pg_tables where tablename = 'item'"), "0");
  EXPECT_EQ(Session().Execute("select count(*) from item").rows.at(0).at(0), "2");
}

// Each failed command's entry is the output since the previous failed one, so every line is in
// the error list once and thousands of failures (a rerun hitting duplicate keys) cost no more
// than their output.
TEST_F(ScriptComponentTest, EveryFailedCommandAddsTheOutputSinceThePreviousOne) {
  script_.Lines = {"select 1/0 as a;\nselect 'fine' as b;\nselect * from nowhere;"};
  EXPECT_FALSE(script_.Run());
  ASSERT_EQ(script_.Errors.size(), 2u);
  EXPECT_EQ(script_.Errors[0], CrLfText(WithError({"select 1/0 as a"}, "select 1/0 as a")));
  Lines second = {"select 'fine' as b", "b", kDashes, "fine", "1 row selected", ""};
  const Lines failed = WithError({"select * from nowhere"}, "select * from nowhere", 3);
  second.insert(second.end(), failed.begin(), failed.end());
  EXPECT_EQ(script_.Errors[1], CrLfText(second));
  EXPECT_EQ(script_.Errors[0] + script_.Errors[1], script_.OutputText());

  script_.Errors.clear();
  std::string many = "create table once (id integer primary key);\n";
  for (int i = 0; i < 3000; ++i)
    many += "insert into once values (1);\n";
  script_.Lines = {many};
  EXPECT_FALSE(script_.Run());
  EXPECT_EQ(script_.Errors.size(), 2999u);
  EXPECT_EQ(Join(script_.Errors, ""), script_.OutputText());
}

// Consecutive data changes go to the server in batches; a statement failing in the middle of one
// (and the commands around it that run alone) must leave the same rows and write the same output,
// notices and error entries as the same script run statement by statement (a session that does
// not batch).
TEST_F(ScriptComponentTest, BatchesGiveTheRowsAndTheOutputOfStatementByStatement) {
  std::string script =
      "create table b (id integer primary key, note text);\n"
      "create function b_note() returns trigger language plpgsql as $$ begin\n"
      "  if new.id % 4 = 0 then raise notice 'row %', new.id; end if; return new; end $$;\n"
      "create trigger b_note before insert on b for each row execute function b_note();\n";
  for (int id = 1; id <= 6; ++id)
    script += "insert into b values (" + std::to_string(id) + ", 'n" + std::to_string(id) + "');\n";
  script +=
      "insert into b values (3, 'again');\n"
      "update b set note = 'changed' where id in (2, 5);\n"
      "insert into missing values (1);\n"
      "delete from b where id = 6;\n"
      "select id, note from b order by id;\n"
      "insert into b values (8, 'eight');\n"
      "PROMPT between\n"
      "insert into b values (9, 'nine');\n"
      "insert into b values (9, 'nine again');\n";
  test::TestDatabase other{test::TestDatabase::Options{.product_schema = false, .connect = false}};
  FaultInjectingSession sequential(other.NewSession());
  other.SetLogon(sequential);
  sequential.Connect();
  for (bool exit_on_error : {false, true}) {
    SCOPED_TRACE(exit_on_error ? "exit on error" : "go on after errors");
    db::TcOraScript reference(sequential);
    for (db::TcOraScript* run : {&script_, &reference}) {
      run->GetSession().Execute("drop table if exists b");
      run->GetSession().Execute("drop function if exists b_note");
      run->Errors.clear();
      run->ExitOnError = exit_on_error;
      run->Lines = {script};
      EXPECT_FALSE(run->Run());
    }
    EXPECT_EQ(script_.Output, reference.Output);
    EXPECT_EQ(script_.Errors, reference.Errors);
    EXPECT_EQ(script_.Errors.size(), exit_on_error ? 1u : 3u);
    const std::string rows = "select coalesce(string_agg(id || note, ',' order by id), '') from b";
    EXPECT_EQ(Session().Execute(rows).rows.at(0).at(0),
              sequential.Execute(rows, nullptr).rows.at(0).at(0));
    Session().Rollback();
    sequential.Rollback();
  }
}

// A signal that came before a script's first command leaves all of it unsent: what an interruption
// finds not yet begun does not begin.
TEST_F(ScriptComponentTest, AnInterruptionBeforeTheFirstCommandLeavesTheScriptUnsent) {
  Session().Execute("create table item (id integer)");
  Session().Commit();
  {
    InterruptionWatch watch;
    ASSERT_EQ(raise(SIGINT), 0);
    ASSERT_TRUE(InterruptRequested());
    script_.Lines = {"insert into item values (1);\ninsert into item values (2);"};
    script_.Run();
  }
  InterruptionWatch{};  // a new watch forgets the request, for the tests after this one
  EXPECT_EQ(Session().Execute("select count(*) from item").rows.at(0).at(0), "0");
  EXPECT_EQ(script_.OutputText().find("insert into item"), std::string::npos)
      << script_.OutputText();
}

// A COMMIT right after a batch goes to the server with it (the version records are a block and a
// commit), and so do the statements after that COMMIT. What it commits, the output and the error
// entries must be those of statement by statement: a failing block keeps the commit from running
// when the script ends at errors, a block that changes a fixed setting is refused before anything
// is committed, and a commit that fails (a deferred constraint) rolls the work back; before the
// first COMMIT of a batch and after it alike.
TEST_F(ScriptComponentTest, ACommitAfterABatchCommitsWhatStatementByStatementCommits) {
  struct Case {
    const char* name;
    std::string script;
    const char* committed_at_exit;   // rows committed when the script ends at its first error
    const char* committed_going_on;  // and when it goes on after errors
  };
  const Case cases[] = {
      {"a failing block",
       "insert into c values (1, 'one');\n"
       "do $$ begin insert into c values (2, 'two'); raise notice 'block ran'; end $$;\n"
       "commit;\n"
       "insert into c values (3, 'three');\n"
       "do $$ begin insert into c values (1, 'again'); end $$;\n"
       "commit;\n"
       "insert into c values (4, 'four');\n",
       "1one,2two", "1one,2two,3three"},
      {"a block that changes a fixed setting",
       "insert into c values (1, 'one');\n"
       "do $$ begin execute 'set client_' || 'encoding to ''LATIN1'''; end $$;\n"
       "commit;\n"
       "insert into c values (2, 'two');\n"
       "commit;\n",
       "", "1one,2two"},
      {"a commit that fails",
       "insert into c values (1, 'one');\n"
       "insert into d values (1);\n"
       "insert into d values (1);\n"
       "commit;\n"
       "insert into c values (2, 'two');\n"
       "commit;\n",
       "", "2two"},
      {"a block that changes a fixed setting after a commit",
       "insert into c values (1, 'one');\n"
       "commit;\n"
       "insert into c values (2, 'two');\n"
       "do $$ begin execute 'set standard_' || 'conforming_strings to off'; end $$;\n"
       "commit;\n"
       "insert into c values (3, 'three');\n",
       "1one", "1one,2two"},
      {"a commit that fails after a commit",
       "insert into c values (1, 'one');\n"
       "commit;\n"
       "insert into d values (1);\n"
       "insert into d values (1);\n"
       "commit;\n"
       "insert into c values (2, 'two');\n"
       "insert into c values (2, 'again');\n"
       "commit;\n",
       "1one", "1one,2two"},
      {"a block that changes a fixed setting before other statements",
       "insert into c values (1, 'one');\n"
       "do $$ begin execute 'set client_' || 'encoding to ''LATIN1'''; end $$;\n"
       "insert into c values (2, 'two');\n"
       "commit;\n",
       "", "1one,2two"},
      {"a block that changes a fixed setting before a failing statement",
       "insert into c values (1, 'one');\n"
       "do $$ begin execute 'set standard_' || 'conforming_strings to off'; end $$;\n"
       "insert into c values (1, 'again');\n"
       "insert into c values (2, 'two');\n"
       "commit;\n",
       "", "1one,2two"},
      {"a block that changes a fixed setting and one that changes it back",
       "insert into c values (1, 'one');\n"
       "do $$ begin execute 'set client_' || 'encoding to ''LATIN1'''; end $$;\n"
       "do $$ begin execute 'set client_' || 'encoding to ''UTF8'''; end $$;\n"
       "commit;\n",
       "", "1one"},
      {"a block that changes a fixed setting with no commit after it",
       "insert into c values (1, 'one');\n"
       "commit;\n"
       "do $$ begin execute 'set client_' || 'encoding to ''LATIN1'''; end $$;\n"
       "insert into c values (2, 'two');\n",
       "1one", "1one"},
  };
  test::TestDatabase other{test::TestDatabase::Options{.product_schema = false, .connect = false}};
  FaultInjectingSession sequential(other.NewSession());
  other.SetLogon(sequential);
  sequential.Connect();
  const std::string rows = "select coalesce(string_agg(id || note, ',' order by id), '') from c";
  for (const Case& c : cases) {
    for (bool exit_on_error : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (exit_on_error ? ", exit on error" : ", go on"));
      db::TcOraScript reference(sequential);
      for (db::TcOraScript* run : {&script_, &reference}) {
        db::Session& session = run->GetSession();
        session.Execute("drop table if exists c");
        session.Execute("drop table if exists d");
        session.Execute("create table c (id integer primary key, note text)");
        session.Execute("create table d (id integer unique deferrable initially deferred)");
        session.Commit();
        run->Errors.clear();
        run->ExitOnError = exit_on_error;
        run->Lines = {c.script};
        EXPECT_FALSE(run->Run());
        session.Rollback();
      }
      EXPECT_EQ(script_.Output, reference.Output);
      EXPECT_EQ(script_.Errors, reference.Errors);
      EXPECT_EQ(Session().Execute(rows).rows.at(0).at(0),
                exit_on_error ? c.committed_at_exit : c.committed_going_on);
      EXPECT_EQ(sequential.Execute(rows, nullptr).rows.at(0).at(0),
                Session().Execute(rows).rows.at(0).at(0));
      EXPECT_EQ(Session().Execute("show client_encoding").rows.at(0).at(0), "UTF8");
      Session().Rollback();
      sequential.Rollback();
    }
  }
}

// Scripts run together share the session's batches across their bounds; each must still get the
// output, error entries and rows that running it alone gives (on a session that does not batch),
// reported between its own begin and end, with settings and variables of its own.
TEST_F(ScriptComponentTest, SeveralScriptsGiveWhatEachGivesRunAlone) {
  const Lines scripts = {
      "create table s (id integer primary key, note text);\n"
      "insert into s values (1, 'one');\ninsert into s values (2, 'two');\n",
      "insert into s values (3, 'three');\ninsert into s values (1, 'again');\n"
      "PROMPT after the failure\nupdate s set note = 'changed' where id = 2;\n"
      "insert into s values (4, 'four');\n",
      "-- nothing but a comment\n",
      "DEFINE n = 5\ninsert into s values (&n, 'five');\nPROMPT defined\n"
      "insert into s values (6, 'six');\n",
      "insert into s values (7, 'seven');\ninsert into s values (&n, 'not defined here');\n"
      "insert into s values (8, 'eight');\n",
      "insert into s values (9, 'nine');\nQUIT\ninsert into s values (10, 'never');\n",
      "insert into s values (11, 'eleven');\nselect count(*) as c from s;\n"
      "insert into s values (11, 'twice');\n"};
  test::TestDatabase other{test::TestDatabase::Options{.product_schema = false, .connect = false}};
  FaultInjectingSession sequential(other.NewSession());
  other.SetLogon(sequential);
  sequential.Connect();
  struct Ran {
    bool succeeded = false;
    Lines events;   // begin and end of each script, with the error count at its begin
    Lines outputs;  // each script's output at its end
    std::string rows;
  };
  const std::string rows = "select coalesce(string_agg(id || note, ',' order by id), '') from s";
  for (bool exit_on_error : {false, true}) {
    SCOPED_TRACE(exit_on_error ? "exit on error" : "go on after errors");
    db::TcOraScript alone_script(sequential);
    for (db::TcOraScript* run : {&script_, &alone_script}) {
      run->GetSession().Execute("drop table if exists s");
      run->Errors.clear();
      run->ExitOnError = exit_on_error;
    }
    Ran alone;
    alone.succeeded = true;
    for (size_t i = 0; i < scripts.size(); ++i) {
      alone.events.push_back("begin " + std::to_string(i) + " after " +
                             std::to_string(alone_script.Errors.size()) + " errors");
      alone_script.Lines = {scripts[i]};
      alone.succeeded = alone_script.Run() && alone.succeeded;
      alone.events.push_back("end " + std::to_string(i));
      alone.outputs.push_back(alone_script.OutputText());
    }
    alone.rows = sequential.Execute(rows, nullptr).rows.at(0).at(0).value_or("null");

    Ran together;
    together.succeeded = script_.RunSeveral(
        OneAfterAnother(scripts),
        [&](size_t i) {
          together.events.push_back("begin " + std::to_string(i) + " after " +
                                    std::to_string(script_.Errors.size()) + " errors");
          return true;
        },
        [&](size_t i, std::chrono::steady_clock::duration) {
          together.events.push_back("end " + std::to_string(i));
          together.outputs.push_back(script_.OutputText());
        });
    together.rows = Session().Execute(rows).rows.at(0).at(0).value_or("null");

    EXPECT_FALSE(together.succeeded);
    EXPECT_EQ(together.succeeded, alone.succeeded);
    EXPECT_EQ(together.events, alone.events);
    EXPECT_EQ(together.outputs, alone.outputs);
    EXPECT_EQ(script_.Errors, alone_script.Errors);
    EXPECT_EQ(script_.Errors.size(), 3u);
    EXPECT_EQ(together.rows, alone.rows);
    // Ended at its failure, a script runs no script command after it either.
    ASSERT_EQ(together.outputs.size(), scripts.size());
    EXPECT_EQ(together.outputs[1].find("PROMPT") == std::string::npos, exit_on_error)
        << together.outputs[1];
    Session().Rollback();
    sequential.Rollback();
  }
}

// A begin that answers false (a stop request) ends the run before that script: neither it nor a
// later one is reported or run. Only plain data changes may run ahead of their script's begin
// (the caller's rollback undoes them); a statement of another kind, here a CREATE that comes
// right after the last reported one, waits for its script's begin.
TEST_F(ScriptComponentTest, AStopBeforeAScriptLetsOnlyDataChangesRunAheadOfIt) {
  Session().Execute("create table s (id integer)");
  const Lines scripts = {"insert into s values (1);\ninsert into s values (2);\n",
                         "create table later (id integer);\ninsert into s values (3);\n",
                         "insert into s values (4);\n"};
  EXPECT_EQ(RunStoppingAtTheSecond(scripts), (Lines{"begin 0", "end 0", "begin 1"}));
  EXPECT_EQ(Session().Execute("select count(*) from pg_tables where tablename = 'later'").rows,
            std::vector<db::Row>{{"0"}});
  EXPECT_EQ(Session().Execute("select string_agg(id::text, ',' order by id) from s").rows,
            std::vector<db::Row>{{"1,2"}});
  Session().Rollback();
}

// The same with a COMMIT in the script after the stop: the statements before it may have run
// ahead, but the COMMIT waits for its script's begin, so the caller's rollback still undoes them.
TEST_F(ScriptComponentTest, AStopBeforeAScriptKeepsItsCommitFromRunningAhead) {
  Session().Execute("create table s (id integer)");
  Session().Commit();
  const Lines scripts = {"insert into s values (1);\ninsert into s values (2);\n",
                         "insert into s values (3);\ncommit;\n", "insert into s values (4);\n"};
  EXPECT_EQ(RunStoppingAtTheSecond(scripts), (Lines{"begin 0", "end 0", "begin 1"}));
  Session().Rollback();
  EXPECT_EQ(Session().Execute("select count(*) from s").rows, std::vector<db::Row>{{"0"}});
}

TEST_F(ScriptComponentTest, ScriptCommandsSteerTheRun) {
  struct Case {
    const char* label;
    std::string script;
    bool succeeded;
    Lines output;
  };
  const std::string undefined =
      "Змінну підстановки \"&nope\" не визначено: визначте її командою DEFINE перед цією "
      "командою, пишіть \"\\&\" для самого знака \"&\" або SET SCAN OFF (рядок 1)";
  const std::vector<Case> cases = {
      {"DEFINE and substitution",
       "DEF answer = 42\nPROMPT The answer is &answer.!\nselect &&answer as x;",
       true,
       {"DEF answer = 42", "", "PROMPT The answer is &answer.!", "The answer is 42!", "",
        "select &&answer as x", "x", kDashes, "42", "1 row selected", ""}},
      {"SET SCAN OFF runs \"&\" unchanged",
       "SET SCAN OFF\nselect 'R&D' as dept;",
       true,
       {"SET SCAN OFF", "", "select 'R&D' as dept", "dept", kDashes, "R&D", "1 row selected", ""}},
      {"an undefined variable fails its command only",
       "select &nope as x;\nselect 1 as y;",
       false,
       {"select &nope as x", undefined, "", "select 1 as y", "y", kDashes, "1", "1 row selected",
        ""}},
      {"CONNECT is refused",
       "CONNECT someone/secret\nDISC",
       false,
       {"CONNECT someone/********",
        "CONNECT заборонено: скрипт патча виконується в сеансі самого інсталятора і не може "
        "його змінювати (рядок 1)",
        "", "DISC",
        "DISC заборонено: скрипт патча виконується в сеансі самого інсталятора і не може його "
        "змінювати (рядок 2)",
        ""}},
      {"an unknown line fails like an unknown command",
       "-- setup\nfoo bar;\nPAUSE",
       false,
       {"-- setup", "foo bar;", "Невідома команда \"foo bar;\" (рядок 2)", "", "PAUSE", ""}},
      {"EXITONERROR stops at the first failure",
       "SET EXITONERROR ON\nselect 1/0 as x;\nselect 2 as y;", false,
       WithError({"SET EXITONERROR ON", "", "select 1/0 as x"}, "select 1/0 as x")},
      {"QUIT ends the script",
       "select 1 as x;\nQUIT\nselect 2 as y;",
       true,
       {"select 1 as x", "x", kDashes, "1", "1 row selected", "", "QUIT", ""}},
      {"ECHO OFF and FEEDBACK OFF",
       "SET ECHO OFF\nSET FEEDBACK OFF\nselect 1 as x;",
       true,
       {"SET ECHO OFF", "", "x", kDashes, "1", ""}},
      {"TERMOUT OFF keeps only error messages", "SET TERMOUT OFF\nselect 1 as x;\nselect 1/0 as y;",
       false, WithError({"SET TERMOUT OFF", ""}, "select 1/0 as y")},
      {"COLWIDTH and nulls",
       "SET COLWIDTH 5\nselect 1 as a, null as b, 'c' as c;",
       true,
       {"SET COLWIDTH 5", "", "select 1 as a, null as b, 'c' as c", "a     b     c",
        "----- ----- -----", "1           c", "1 row selected", ""}},
      {"a bad SET value fails",
       "SET ECHO maybe\nSET COLWIDTH 0",
       false,
       {"SET ECHO maybe", "SET ECHO приймає ON або OFF, а не \"maybe\" (рядок 1)", "",
        "SET COLWIDTH 0", "SET COLWIDTH потребує додатного числа, а не \"0\" (рядок 2)", ""}},
      {"a comment after the last command is echoed",
       "select 1 as x;\n-- the end",
       true,
       {"select 1 as x", "x", kDashes, "1", "1 row selected", "", "-- the end", ""}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    script_.Lines = {test.script};
    script_.Errors.clear();
    EXPECT_EQ(script_.Run(), test.succeeded);
    EXPECT_EQ(script_.Output, test.output);
    EXPECT_EQ(script_.Errors.empty(), test.succeeded);
  }
}

TEST_F(ScriptComponentTest, SettingsOfOneRunDoNotReachTheNext) {
  script_.Lines = {"DEF x = 1\nSET ECHO OFF\nSET SCAN OFF"};
  EXPECT_TRUE(script_.Run());
  script_.Lines = {"select &x as v;"};
  EXPECT_FALSE(script_.Run());
  ASSERT_FALSE(script_.Output.empty());
  EXPECT_EQ(script_.Output.front(), "select &x as v");
}

TEST_F(ScriptComponentTest, QuitLeavesTheWorkUncommitted) {
  Session().Execute("create table item (id integer)");
  Session().Commit();
  script_.Lines = {"insert into item values (1);\nEXIT\ninsert into item values (2);"};
  EXPECT_TRUE(script_.Run());
  EXPECT_EQ(database_.AdminValue("select count(*) from item"), "0");
  EXPECT_EQ(Session().Execute("select count(*) from item").rows.at(0).at(0), "1");
}

TEST_F(ScriptComponentTest, DoBlocksPrintTheirNoticesAndCompletion) {
  const std::string block = "do $$ begin raise notice 'first;'; raise notice 'second'; end $$";
  const db::ExecResult direct = Session().Execute(block);
  ASSERT_EQ(direct.notices.size(), 2u);
  script_.Lines = {block + ";"};
  EXPECT_TRUE(script_.Run());
  EXPECT_EQ(script_.Output, (Lines{block, direct.notices[0], direct.notices[1],
                                   "PL/SQL procedure successfully completed", ""}));
}

const std::string kBanner =
    "/**********************************************************/\r\n"
    "/* Оновлення довідника */\r\n"
    "/**********************************************************/";

TEST_F(ScriptComponentTest, TheDialectsVersionBlocksRunCleanlyAndCommit) {
  const db::PostgresDialect dialect;
  const auto run = [&](const std::string& block) {
    script_.Lines = {kBanner, block};
    EXPECT_TRUE(script_.Run()) << script_.OutputText();
    EXPECT_EQ(script_.Errors, Lines{});
  };
  run(dialect.FolderStartedBlock("dict_setting", "1.0.0.5", "UPDATE_VERSION_KVX"));
  EXPECT_EQ(database_.AdminRows("select setting_id, setting_value from dict_setting"),
            (std::vector<db::Row>{{"UPDATE_VERSION_KVX", "1.0.0.5"}}));
  run(dialect.VersionInstalledBlock("dict_setting", "UPDATE_VERSION_KVX", "1.0.0.5",
                                    "PROGRAM_VERSION_KVX"));
  EXPECT_EQ(database_.AdminRows("select setting_id, setting_value from dict_setting"),
            (std::vector<db::Row>{{"PROGRAM_VERSION_KVX", "1.0.0.5"}}));
  // The banner is echoed first, as part of the first command.
  EXPECT_EQ(script_.Output.at(0), "/**********************************************************/");
  EXPECT_EQ(script_.Output.at(1), "/* Оновлення довідника */");
}

TEST_F(ScriptComponentTest, TheDialectsServiceScriptsRunCleanly) {
  Session().Execute("create table item (id integer primary key, note text)");
  Session().Execute("create index item_note on item (note)");
  Session().Commit();
  const std::vector<std::string> table = db::PostgresDialect().ServiceScriptTable();
  ASSERT_GT(table.size(), 1u);
  for (size_t i = 1; i < table.size(); ++i) {
    const std::string& entry = table[i];
    const size_t separator = entry.find("##");
    ASSERT_NE(separator, std::string::npos) << entry;
    SCOPED_TRACE(entry.substr(0, separator));
    script_.Lines = {kBanner, entry.substr(separator + 2)};
    EXPECT_TRUE(script_.Run()) << script_.OutputText();
    EXPECT_EQ(script_.Errors, Lines{});
    Session().Commit();
  }
}

}  // namespace
}  // namespace korvex
