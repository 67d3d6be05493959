// The script component without a server: under Oracle's rules, where no Oracle server is at hand,
// a session that records what reaches it shows which statements an Oracle patch script becomes and
// how the engine's "compiled with errors" answer is written; and the texts of the shared instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../support/temp_folder.h"
#include "db/database_error.h"
#include "db/main_data_module.h"
#include "db/ora_script.h"
#include "db/oracle/oracle_dialect.h"
#include "db/session.h"

namespace korvex::db {
namespace {

// Stands in for a live connection: it keeps the text of each statement and answers with an empty
// result, so the tests can compare exactly what the script component sends. Its dialect is
// Oracle's, which makes the component split scripts by SQL*Plus rules.
class RecordingSession : public Session {
 public:
  const Dialect& GetDialect() const override { return dialect_; }
  void Connect() override {}
  void Disconnect() override {}
  bool Connected() const override { return true; }
  // Statements naming "invalid_unit" compile with errors, as Oracle reports it (ORA-24344).
  ExecResult Execute(std::string_view sql, Variables*) override {
    // The statement is recorded before the error is thrown, so a unit that compiles with errors
    // still counts as sent.
    statements.emplace_back(sql);
    if (sql.find("invalid_unit") != std::string_view::npos) {
      throw DatabaseError("ORA-24344: success with compilation error", 24344);
    }
    // An empty result has no command tag, which is why the expected output below says "Statement
    // processed" and not, say, "Table created".
    return ExecResult{};
  }
  void Commit() override {}
  void Rollback() override {}
  void BreakExecution() override {}
  std::shared_ptr<TempLob> CreateTemporaryLob(LobKind) override { return nullptr; }

  // The list grows over the whole life of the session; a second Run on the same session adds to
  // it.
  std::vector<std::string> statements;

 private:
  OracleDialect dialect_;
};

// Three comment lines joined by CR LF, with no break at the end. The component joins the entries
// of Lines with a line feed, so the banner becomes a comment in front of the next entry's first
// command.
const std::string kBanner =
    "/**********************************************************/\r\n"
    "/* UPD1.0.0.5\\010_packages.sql */\r\n"
    "/**********************************************************/";

// Follows one script from its lines to the server and to the output. SQL loses its ";", the PL/SQL
// units keep theirs and lose the "/" line, PROMPT and EXIT are handled by the component, and the
// DROP after EXIT is never sent. The banner does not reach the server here, because the command
// after it is a PROMPT.
TEST(ScriptComponentOracleTest, APatchScriptBecomesItsStatements) {
  RecordingSession session;
  TcOraScript script(session);
  script.Lines = {kBanner,
                  "prompt Packages\n"
                  "create table t (id number);\n"
                  "create or replace package invalid_unit is\n"
                  "  procedure p;\n"
                  "end;\n"
                  "/\n"
                  "begin\n"
                  "  null;\n"
                  "end;\n"
                  "/\n"
                  "exit\n"
                  "drop table t;\n"};
  EXPECT_TRUE(script.Run());
  EXPECT_EQ(session.statements,
            (std::vector<std::string>{
                "create table t (id number)",
                "create or replace package invalid_unit is\n  procedure p;\nend;",
                "begin\n  null;\nend;",
            }));
  // Each command is echoed as written, followed by its answer and an empty line. The failed
  // compilation appears here as a warning and not in Errors, and Run still returns true, so a
  // patch goes on past a unit that may become valid later.
  EXPECT_EQ(script.Output, (std::vector<std::string>{
                               "/**********************************************************/",
                               "/* UPD1.0.0.5\\010_packages.sql */",
                               "/**********************************************************/",
                               "prompt Packages",
                               "Packages",
                               "",
                               "create table t (id number)",
                               "Statement processed",
                               "",
                               "create or replace package invalid_unit is",
                               "  procedure p;",
                               "end;",
                               "Warning: Package created with compilation errors",
                               "",
                               "begin",
                               "  null;",
                               "end;",
                               "Statement processed",
                               "",
                               "exit",
                               "",
                           }));
  EXPECT_EQ(script.Errors, std::vector<std::string>{});
}

// A script written as Oracle patch scripts are: SQL*Plus options the component lacks are noted and
// ignored, SET DEFINE switches substitution, PROMPT prints, "/" ends the units, WHENEVER is kept,
// and a call of another script fails with its reason while the rest runs.
TEST(ScriptComponentOracleTest, RealWorldSqlPlusHabitsRunOrSayWhyNot) {
  RecordingSession session;
  TcOraScript script(session);
  // The fixture is read from the source tree while the test runs, so the folder in
  // KORVEX_SOURCE_DIR must still exist then.
  script.Lines = {kBanner, test::ReadFile(std::string(KORVEX_SOURCE_DIR) +
                                          "/tests/fixtures/scripts/oracle_packages.sql")};
  EXPECT_FALSE(script.Run());
  // The ampersand in 'Fish & chips' has to arrive untouched, and the script call must leave no
  // statement behind. That call is what makes Run return false, although the statements here are
  // still sent.
  EXPECT_EQ(session.statements,
            (std::vector<std::string>{
                "create table price (id number primary key, name varchar2(100))",
                "insert into price values (1, 'Fish & chips')",
                "create or replace package price_api is\n  procedure touch;\nend price_api;",
                "create or replace package body price_api is\n  procedure touch is\n  begin\n"
                "    null;\n  end;\nend price_api;",
                "grant select on price to PRODUCT",
            }));
  // The shared middle of the notices. The ending tells two cases apart: a SET option the component
  // does not have, and a whole command it does not have, such as SPOOL.
  const std::string ignored = " пропущено: компонент скриптів інсталятора не має ";
  for (const std::string& line : {
           "SET SERVEROUTPUT" + ignored + "такого параметра",
           "SET VERIFY" + ignored + "такого параметра",
           "SET PAGESIZE" + ignored + "такого параметра",
           "SPOOL" + ignored + "такої команди",
           "SHOW" + ignored + "такої команди",
           std::string("Creating the price table"),
       }) {
    EXPECT_NE(std::find(script.Output.begin(), script.Output.end(), line), script.Output.end())
        << line;
  }
  // ASSERT stops the test when the count is wrong, since the next check indexes Errors[0].
  ASSERT_EQ(script.Errors.size(), 1u);
  EXPECT_NE(script.Errors[0].find("@@030_more.sql не виконано: скрипт патча не може викликати "
                                  "інші скрипти; зробіть \"030_more.sql\" елементом теки версії "
                                  "(елементи виконуються в порядку назв) або вставте його текст "
                                  "сюди (рядок 29)"),
            std::string::npos)
      << script.Errors[0];
}

// MERGE and WITH go as written; EXEC[UTE] goes as the block SQL*Plus makes of it, echoed as
// written; a query with PL/SQL declarations and an editionable package wait for their "/"; an
// EXEC without a statement fails with its line.
TEST(ScriptComponentOracleTest, MergeWithAndExecuteReachTheServerAsSqlPlusSendsThem) {
  RecordingSession session;
  TcOraScript script(session);
  script.Lines = {kBanner, test::ReadFile(std::string(KORVEX_SOURCE_DIR) +
                                          "/tests/fixtures/scripts/oracle_statements.sql")};
  EXPECT_FALSE(script.Run());
  // The first statement starts with the banner and the fixture's own comment, because comments
  // before a command belong to it and MERGE, unlike PROMPT, goes to the server. In the EXECUTE
  // split over two lines the continuation "-" is gone but the line break stays, so the call still
  // reads as two lines inside BEGIN ... END. The bind :done is passed on by name.
  EXPECT_EQ(
      session.statements,
      (std::vector<std::string>{
          kBanner + "\n-- Statements of Oracle patch scripts beyond the classic keywords: MERGE, "
                    "WITH, EXEC.\nMERGE INTO price p\nUSING (SELECT 1 id, 'Tea' name FROM dual) "
                    "s\n   ON (p.id = s.id)\n WHEN MATCHED THEN UPDATE SET p.name = s.name\n WHEN "
                    "NOT MATCHED THEN INSERT (id, name) VALUES (s.id, s.name)",
          "WITH recent AS (SELECT id FROM price WHERE id > 0)\nSELECT COUNT(*) FROM recent",
          "BEGIN dbms_stats.gather_table_stats(user, 'PRICE'); END;",
          "BEGIN dbms_output.put_line('multi' || \n                             'line'); END;",
          "BEGIN price_api.touch; END;",
          "BEGIN :done := 1; END;",
          "WITH FUNCTION twice(n NUMBER) RETURN NUMBER IS\nBEGIN\n  RETURN n * 2;\nEND;\n"
          "SELECT twice(id) FROM price",
          "CREATE OR REPLACE EDITIONABLE PACKAGE price_log AS\n  PROCEDURE note(p_text "
          "VARCHAR2);\nEND price_log;",
      }));
  // The echo shows the script's own words, with the continuation "-" and without the BEGIN ... END
  // that is sent.
  for (const char* echo : {"execute dbms_output.put_line('multi' || -",
                           "                             'line')", "exec price_api.touch"}) {
    EXPECT_NE(std::find(script.Output.begin(), script.Output.end(), echo), script.Output.end())
        << echo;
  }
  ASSERT_EQ(script.Errors.size(), 1u);
  EXPECT_NE(
      script.Errors[0].find(
          "EXEC\r\nEXECUTE потребує інструкції PL/SQL: EXECUTE процедура(аргументи) (рядок 24)"),
      std::string::npos)
      << script.Errors[0];
}

// Three runs share one component and one session. Under EXIT the failed call of missing.sql ends
// the script, so the CREATE after it is not sent. Under CONTINUE the same failure still makes Run
// return false, but the CREATE goes through. A WHENEVER SQLERROR without an action is itself an
// error and is reported with its line.
TEST(ScriptComponentOracleTest, WheneverSqlErrorExitStopsAtTheFirstFailure) {
  RecordingSession session;
  TcOraScript script(session);
  script.Lines = {
      "WHENEVER SQLERROR EXIT SQL.SQLCODE\nSET FLUSH OFF\n@missing.sql\n"
      "create table t (a number);\n"};
  EXPECT_FALSE(script.Run());
  EXPECT_EQ(session.statements, std::vector<std::string>{});
  script.Lines = {"WHENEVER SQLERROR CONTINUE\n@missing.sql\ncreate table t (a number);\n"};
  EXPECT_FALSE(script.Run());
  // The first run sent nothing, so the list the session has gathered holds just this statement.
  EXPECT_EQ(session.statements, std::vector<std::string>{"create table t (a number)"});
  script.Lines = {"WHENEVER SQLERROR\ncreate table u (a number);\n"};
  EXPECT_FALSE(script.Run());
  // The newest error is the one examined, so it does not matter here whether errors of the earlier
  // runs are still in the list.
  EXPECT_NE(script.Errors.back().find(
                "WHENEVER потребує SQLERROR або OSERROR, а за ним EXIT або CONTINUE (рядок 1)"),
            std::string::npos)
      << script.Errors.back();
}

// These blocks are sent without a closing "/", and their many inner ";" must not cut them apart.
// Each one has to arrive as a single statement, with the banner still in front of it.
TEST(ScriptComponentOracleTest, TheDialectsBlocksReachTheSessionWhole) {
  const OracleDialect dialect;
  std::vector<std::string> blocks = {
      dialect.FolderStartedBlock("dict_setting", "1.0.0.5", "UPDATE_VERSION_KVX"),
      dialect.VersionInstalledBlock("dict_setting", "UPDATE_VERSION_KVX", "1.0.0.5",
                                    "PROGRAM_VERSION_KVX")};
  const std::vector<std::string> table = dialect.ServiceScriptTable();
  // Index 0 holds "7" and is no script. Each later entry is cut after its "##": in
  // "930_obj_recompile.sql##begin ..." the mark is at 21, so the script starts at 23.
  for (size_t i = 1; i < table.size(); ++i)
    blocks.push_back(table[i].substr(table[i].find("##") + 2));
  // Two version blocks and six service scripts make eight; a table of another length fails here
  // before the loop.
  ASSERT_EQ(blocks.size(), 8u);
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block);
    // A new session and component for each block keep one block's statements out of the next
    // comparison.
    RecordingSession session;
    TcOraScript script(session);
    script.Lines = {kBanner, block};
    EXPECT_TRUE(script.Run());
    EXPECT_EQ(session.statements, std::vector<std::string>{kBanner + "\n" + block});
  }
}

// Reading or clearing the shared texts must not create the script component as a side effect, and
// must also work when there is no data module.
TEST(ScriptComponentSharedTest, TextsOfTheSharedInstanceWithoutMakingIt) {
  EXPECT_EQ(GetErrorsText(), "");  // no data module at all
  TdmMain module(std::make_unique<RecordingSession>());
  // Makes the module the current one for the free functions. It is declared after the module and
  // so is destroyed first, which means the module outlives its time as the current one.
  ScopedDataModule scope(module);
  EXPECT_EQ(GetErrorsText(), "");
  EXPECT_EQ(GetLogText(), "");
  ClearLog();
  // Checked after both reads and ClearLog, so a hidden creation in one of them would show up.
  EXPECT_FALSE(module.HasOraScript());

  TcOraScript& script = OraScript();
  // The free function and the module must hand out the same object, or texts written through one
  // would be missed through the other.
  EXPECT_EQ(&script, &module.OraScript());
  script.Errors = {"first\r\nline", "second"};
  script.Log = {"log"};
  // Each entry is followed by CR LF, the last one too, and a break inside an entry stays as it is.
  EXPECT_EQ(GetErrorsText(), "first\r\nline\r\nsecond\r\n");
  EXPECT_EQ(GetLogText(), "log\r\n");
  ClearLog();
  EXPECT_EQ(GetLogText(), "");
  // ClearLog empties the log and leaves the errors, so a caller can still show them afterwards.
  EXPECT_EQ(GetErrorsText(), "first\r\nline\r\nsecond\r\n");
}

}  // namespace
}  // namespace korvex::db
