/*
 * Checks how a patch script is cut into commands under two sets of rules, SQL*Plus and PostgreSQL.
 * SplitScript takes the text and a ScriptSyntax and returns commands with a kind, an action, the
 * line of the first word, the text and the offset of that word. Most tests list a script beside
 * its expected commands and pass through ExpectSplits, which turns both sides into readable
 * strings before comparing. The tests of single-line commands, of SET and of EXEC look at the
 * fields directly, because those strings leave out the action and the offset. CallBlock is the one
 * step after splitting tested here: it turns an EXEC command into the block that is sent.
 */
#include "db/script_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/script_syntax.h"

namespace korvex::db {
namespace {

// Gives each kind a name for failure messages; Unknown, like a kind added later, comes out as
// "UNKNOWN".
const char* KindName(CommandKind kind) {
  switch (kind) {
    case CommandKind::Sql:
      return "SQL";
    case CommandKind::PlsqlUnit:
      return "PL/SQL";
    case CommandKind::Script:
      return "SCRIPT";
    default:
      return "UNKNOWN";
  }
}

// The line is that of the command's first word, not of a comment before it. The text includes such
// a comment but not the terminator that ended an SQL command or a unit.
struct Expected {
  CommandKind kind;
  int line;
  std::string text;
};

// Makes one string of a command, such as "SQL @3: [commit]". The brackets make a stray blank or
// line break at either end visible when a case fails.
std::string Describe(CommandKind kind, int line, const std::string& text) {
  return std::string(KindName(kind)) + " @" + std::to_string(line) + ": [" + text + "]";
}

std::vector<std::string> Split(const std::string& script, const ScriptSyntax& syntax) {
  std::vector<std::string> described;
  for (const ScriptCommand& command : SplitScript(script, syntax)) {
    described.push_back(Describe(command.kind, command.line, command.text));
  }
  return described;
}

struct SplitCase {
  const char* label;
  std::string script;
  std::vector<Expected> commands;
};

// Both sides go through Describe, so a mismatch prints as two lists of commands, and a missing or
// extra command fails as surely as a wrong text. Action and start offset are not compared here.
void ExpectSplits(const std::vector<SplitCase>& cases, const ScriptSyntax& syntax) {
  for (const SplitCase& test : cases) {
    // Adds the label to the failures of this round, as the splits alone would not say which case
    // they belong to.
    SCOPED_TRACE(test.label);
    std::vector<std::string> expected;
    for (const Expected& command : test.commands) {
      expected.push_back(Describe(command.kind, command.line, command.text));
    }
    EXPECT_EQ(Split(test.script, syntax), expected);
  }
}

constexpr CommandKind kSql = CommandKind::Sql;
constexpr CommandKind kUnit = CommandKind::PlsqlUnit;
constexpr CommandKind kScript = CommandKind::Script;
constexpr CommandKind kUnknown = CommandKind::Unknown;

const std::string kBanner =
    "/**********************************************************/\r\n"
    "/* Оновлення довідника */\r\n"
    "/**********************************************************/";

// The folder-started version record as the Oracle dialect sends it: no "/" after it.
const std::string kFolderStartedBlock =
    "begin\r\n  update dict_setting\r\n     set setting_value = '1.0.0.5'\r\n   where setting_id "
    "= 'UPDATE_VERSION_KVX';\r\n\r\n  if sql%rowcount = 0\r\n  then\r\n    insert into "
    "dict_setting\r\n      (setting_id, setting_value)\r\n    values\r\n      "
    "(upper('UPDATE_VERSION_KVX'), '1.0.0.5');\r\n  end if;\r\n\r\n  commit;\r\n\r\nend;";

// A unit on a single line whose last character is ";", used to check that this ";" neither ends
// the unit early nor is dropped from it.
const std::string kRecompileScript = "begin dbms_utility.compile_schema(user); end;";

TEST(ScriptSplitterTest, OracleCommandsEndAsSqlPlusEndsThem) {
  ExpectSplits(
      {
          {"a \";\" at the end of a line ends SQL",
           "create table t (id number);\ninsert into t values (1);\n",
           {{kSql, 1, "create table t (id number)"}, {kSql, 2, "insert into t values (1)"}}},
          {"a \"/\" line ends SQL, blanks around it allowed",
           "select *\n  from dual\n  / \nselect 1 from dual;",
           {{kSql, 1, "select *\n  from dual"}, {kSql, 4, "select 1 from dual"}}},
          {"a \";\" inside a line ends nothing",
           "update t set a = 1; update t set b = 2\n/",
           {{kSql, 1, "update t set a = 1; update t set b = 2"}}},
          {"a comment may follow the \";\"; it belongs to the next command",
           "select 1 from dual; -- first\nselect 2 from dual; /* second */\n",
           {{kSql, 1, "select 1 from dual"},
            {kSql, 2, "-- first\nselect 2 from dual"},
            {kScript, 2, "/* second */"}}},
          {"SQL that the text ends in without a terminator still runs",
           "delete from t;\ndelete from u\n",
           {{kSql, 1, "delete from t"}, {kSql, 2, "delete from u"}}},
          {"a \"/\" after a terminated command runs nothing twice",
           "create table t (x number);\n/\n",
           {{kSql, 1, "create table t (x number)"}}},
          {"CR LF line breaks count as one",
           "commit;\r\n\r\nrollback;\r\n",
           {{kSql, 1, "commit"}, {kSql, 3, "rollback"}}},
          {"every listed keyword starts SQL, in any letter case",
           "Alter a;\nanalyze a;\nAUDIT a;\ncomment a;\nDrop a;\ngrant a;\nlock a;\nrename a;\n"
           "savepoint a;\ntruncate a;\nnoaudit a;\nrevoke a;\nexplain a;\nassociate a;\n"
           "disassociate a;\ncall a;\n",
           {{kSql, 1, "Alter a"},
            {kSql, 2, "analyze a"},
            {kSql, 3, "AUDIT a"},
            {kSql, 4, "comment a"},
            {kSql, 5, "Drop a"},
            {kSql, 6, "grant a"},
            {kSql, 7, "lock a"},
            {kSql, 8, "rename a"},
            {kSql, 9, "savepoint a"},
            {kSql, 10, "truncate a"},
            {kSql, 11, "noaudit a"},
            {kSql, 12, "revoke a"},
            {kSql, 13, "explain a"},
            {kSql, 14, "associate a"},
            {kSql, 15, "disassociate a"},
            {kSql, 16, "call a"}}},
      },
      SqlPlusScriptSyntax());
}

// Inside a unit ";" belongs to the PL/SQL and stays in the text; the unit ends at a "/" line,
// which is dropped, or at the end of the script. What opens a unit is BEGIN, DECLARE or CREATE of
// a stored program, even with the object named on the next line, as in "create or replace\npackage
// body p". CREATE VIEW and CREATE TABLE must remain SQL, or they would run on to the next "/". The
// version record and the service script depend on the end of the text closing a unit, because they
// come without a "/". A "/" line inside a string or a block comment is skipped.
TEST(ScriptSplitterTest, OraclePlsqlUnitsEndOnlyWithASlashLineOrTheText) {
  ExpectSplits(
      {
          {"an anonymous block up to its \"/\"",
           "begin\n  null;\nend;\n/\nselect 1 from dual;",
           {{kUnit, 1, "begin\n  null;\nend;"}, {kSql, 5, "select 1 from dual"}}},
          {"DECLARE opens a unit",
           "declare\n  n number;\nbegin\n  n := 1;\nend;\n/",
           {{kUnit, 1, "declare\n  n number;\nbegin\n  n := 1;\nend;"}}},
          {"CREATE OR REPLACE PACKAGE BODY over several lines",
           "create or replace\npackage body p is\n  procedure x is begin null; end;\nend p;\n/\n",
           {{kUnit, 1,
             "create or replace\npackage body p is\n  procedure x is begin null; end;\nend p;"}}},
          {"each stored unit kind",
           "create function f return number is begin return 1; end;\n/\n"
           "CREATE PROCEDURE p is begin null; end;\n/\n"
           "create package p is end;\n/\n"
           "create or replace trigger t before insert on x begin null; end;\n/\n"
           "create type t as object (a number);\n/\n"
           "create or replace type body t is end;\n/",
           {{kUnit, 1, "create function f return number is begin return 1; end;"},
            {kUnit, 3, "CREATE PROCEDURE p is begin null; end;"},
            {kUnit, 5, "create package p is end;"},
            {kUnit, 7, "create or replace trigger t before insert on x begin null; end;"},
            {kUnit, 9, "create type t as object (a number);"},
            {kUnit, 11, "create or replace type body t is end;"}}},
          {"CREATE of a table or view is SQL",
           "create or replace view v as select 1 x from dual;\ncreate table t (x number);",
           {{kSql, 1, "create or replace view v as select 1 x from dual"},
            {kSql, 2, "create table t (x number)"}}},
          {"a unit still open at the end runs as the last command",
           "insert into t values (1);\nbegin\n  null;\nend;",
           {{kSql, 1, "insert into t values (1)"}, {kUnit, 2, "begin\n  null;\nend;"}}},
          {"the version record after its banner, sent without \"/\"",
           kBanner + "\n" + kFolderStartedBlock,
           {{kUnit, 4, kBanner + "\n" + kFolderStartedBlock}}},
          {"a service script: one line, no \"/\"",
           kBanner + "\n" + kRecompileScript,
           {{kUnit, 4, kBanner + "\n" + kRecompileScript}}},
          {"a \"/\" line inside a string or a comment ends no unit",
           "begin\n  x := '\n/\n';\n  /*\n/\n  */\nend;\n/",
           {{kUnit, 1, "begin\n  x := '\n/\n';\n  /*\n/\n  */\nend;"}}},
      },
      SqlPlusScriptSyntax());
}

TEST(ScriptSplitterTest, OracleMergeWithAndExecuteAsSqlPlusReadsThem) {
  ExpectSplits(
      {
          {"MERGE and WITH are SQL, ended by \";\" at a line's end",
           "merge into t using s on (t.id = s.id)\n when matched then update set t.a = s.a;\n"
           "with r as (select 1 x from dual)\nselect x from r;",
           {{kSql, 1,
             "merge into t using s on (t.id = s.id)\n when matched then update set t.a = s.a"},
            {kSql, 3, "with r as (select 1 x from dual)\nselect x from r"}}},
          {"WITH FUNCTION declares PL/SQL: only a \"/\" line ends it",
           "with function f return number is begin return 1; end;\nselect f from dual\n/\n"
           "WITH PROCEDURE p is begin null; end;\nselect 1 from dual\n/",
           {{kUnit, 1, "with function f return number is begin return 1; end;\nselect f from dual"},
            {kUnit, 4, "WITH PROCEDURE p is begin null; end;\nselect 1 from dual"}}},
          {"EXEC and EXECUTE take their line; a \";\" inside ends nothing",
           "exec p(1); commit\nEXECUTE q\nexecu r\nexe s",
           {{kUnit, 1, "exec p(1); commit"},
            {kUnit, 2, "EXECUTE q"},
            {kUnit, 3, "execu r"},
            {kUnknown, 4, "exe s"}}},
          {"a \"-\" at a line's end continues EXEC on the next; \"--\" does not",
           "exec p('a', -\n  'b') \nexec q -- note --\nexec r(1 -  \n-1)",
           {{kUnit, 1, "exec p('a', -\n  'b')"},
            {kUnit, 3, "exec q -- note --"},
            {kUnit, 4, "exec r(1 -  \n-1)"}}},
          {"an editioning word before the object still opens a unit",
           "create or replace editionable package p is\n  x number;\nend;\n/\n"
           "CREATE NONEDITIONABLE TRIGGER t before insert on x begin null; end;\n/",
           {{kUnit, 1, "create or replace editionable package p is\n  x number;\nend;"},
            {kUnit, 5, "CREATE NONEDITIONABLE TRIGGER t before insert on x begin null; end;"}}},
      },
      SqlPlusScriptSyntax());
}

// The word EXEC is dropped, the rest is wrapped in BEGIN ... END, and a ";" at its end is taken
// off with the blanks around it so that it is not doubled. A continuation "-" and the blanks after
// it go, while the break stays as a line feed: "exec r(1 -  \r\n-1)" becomes "BEGIN r(1 \n-1);
// END;". A comment before the command stays in front. A note after the ";" is moved behind END,
// since a "--" left inside would comment END out. A "--" inside a string, as in q('--'), is no
// comment.
TEST(ScriptSplitterTest, CallBlockIsTheBlockSqlPlusSendsForExecute) {
  struct Case {
    const char* script;
    std::string block;
  };
  // The last two cases have nothing to execute and give an empty block, which tells the caller
  // that there is nothing to send.
  for (const Case& test : std::vector<Case>{
           {"exec p(1)", "BEGIN p(1); END;"},
           {"EXECUTE :n := f(2);", "BEGIN :n := f(2); END;"},
           {"-- stats\nexec dbms_stats.gather_schema_stats(user)  ;  ",
            "-- stats\nBEGIN dbms_stats.gather_schema_stats(user); END;"},
           {"exec p('a', -\n  'b')", "BEGIN p('a', \n  'b'); END;"},
           {"exec r(1 -  \r\n-1)", "BEGIN r(1 \n-1); END;"},
           {"exec q; -- note --", "BEGIN q; END; -- note --"},
           {"exec q('--') /* c */", "BEGIN q('--') /* c */; END;"},
           {"exec", ""},
           {"exec ;", ""},
       }) {
    SCOPED_TRACE(test.script);
    std::vector<ScriptCommand> commands = SplitScript(test.script, SqlPlusScriptSyntax());
    ASSERT_EQ(commands.size(), 1u);
    // CallBlock is meant for commands with the Call action, so this is checked before the block is
    // compared.
    EXPECT_EQ(commands[0].action, ScriptAction::Call);
    EXPECT_EQ(CallBlock(commands[0]), test.block);
  }
}

TEST(ScriptSplitterTest, QuotesAndCommentsHideTerminators) {
  ExpectSplits(
      {
          {"\";\" at a line end inside a string",
           "insert into t values ('a;\nb;', 'it''s;');\ncommit;",
           {{kSql, 1, "insert into t values ('a;\nb;', 'it''s;')"}, {kSql, 3, "commit"}}},
          {"\";\" inside a quoted identifier",
           "select 1 \"x;\n\" from dual;",
           {{kSql, 1, "select 1 \"x;\n\" from dual"}}},
          {"\";\" inside a line comment at the end of a line",
           "select 1 -- not the end;\n  from dual;",
           {{kSql, 1, "select 1 -- not the end;\n  from dual"}}},
          {"comments before a command belong to it; its line is its first word's",
           "-- first\n\n/* two\n   lines */\nselect 1 from dual;",
           {{kSql, 5, "-- first\n\n/* two\n   lines */\nselect 1 from dual"}}},
          {"a comment alone at the end is kept as a remark",
           "commit;\n-- done\n",
           {{kSql, 1, "commit"}, {kScript, 2, "-- done"}}},
          {"an unclosed string runs to the end of the text",
           "insert into t values ('open;\ncommit;",
           {{kSql, 1, "insert into t values ('open;\ncommit;"}}},
          // The server refuses such a text, as it refuses an unclosed string: the rest of the
          // item must not be skipped as a comment without a word.
          {"an unclosed comment after the last command goes to the server",
           "commit;\n/* open\ninsert into t values (1);\n",
           {{kSql, 1, "commit"}, {kSql, 2, "/* open\ninsert into t values (1);"}}},
          {"an unclosed comment after closed ones",
           "commit;\n-- done\n/* a */ /* b",
           {{kSql, 1, "commit"}, {kSql, 2, "-- done\n/* a */ /* b"}}},
          {"a comment closed by the text's last characters is a remark",
           "commit;\n/* done */",
           {{kSql, 1, "commit"}, {kScript, 2, "/* done */"}}},
      },
      SqlPlusScriptSyntax());
}

// Each command has a shortest accepted form, and one letter less makes the line unknown: REM but
// not RE, DEF but not DE, UNDEF but not UNDE, PRO but not PR, CON but not CO, DISC but not DIS.
// QUIT and PAUSE have to be written in full. A longer word must not match by its beginning either,
// so SETTLE is not SET. SHOW, SPOOL and WHENEVER are recognised as well, the first two as commands
// to be ignored.
TEST(ScriptSplitterTest, OneLineScriptCommandsAndTheirAbbreviations) {
  struct Row {
    const char* line;
    ScriptAction action;  // None: an unknown line
  };
  const std::vector<Row> rows = {
      {"REM a remark; select", ScriptAction::Remark},
      {"rema", ScriptAction::Remark},
      {"REMARK", ScriptAction::Remark},
      {"RE x", ScriptAction::None},
      {"QUIT", ScriptAction::Quit},
      {"qui", ScriptAction::None},
      {"exit;", ScriptAction::Exit},
      {"PAUSE", ScriptAction::Pause},
      {"PAUS", ScriptAction::None},
      {"DEF x = 1", ScriptAction::Define},
      {"define x=1", ScriptAction::Define},
      {"DE x = 1", ScriptAction::None},
      {"UNDEF x", ScriptAction::Undefine},
      {"undefine x y", ScriptAction::Undefine},
      {"UNDE x", ScriptAction::None},
      {"PRO Creating tables; please wait", ScriptAction::Prompt},
      {"PROMPT", ScriptAction::Prompt},
      {"PR x", ScriptAction::None},
      {"CON scott/tiger", ScriptAction::Connect},
      {"connect scott/tiger", ScriptAction::Connect},
      {"CO scott", ScriptAction::None},
      {"DISC", ScriptAction::Disconnect},
      {"DIS", ScriptAction::None},
      {"SET SCAN OFF", ScriptAction::Set},
      {"set feed on", ScriptAction::Set},
      {"SET TERM OFF", ScriptAction::Set},
      {"SET EXIT ON", ScriptAction::Set},
      {"SET COL 20", ScriptAction::Set},
      {"SETTLE x", ScriptAction::None},
      {"COPY FROM a@db TO b@db CREATE t USING SELECT * FROM t", ScriptAction::None},
      {"@other.sql", ScriptAction::RunFile},
      {"@@ inner.sql", ScriptAction::RunFile},
      {"WHENEVER SQLERROR EXIT FAILURE", ScriptAction::Whenever},
      {"whenever oserror continue", ScriptAction::Whenever},
      {"SHO ERR", ScriptAction::Ignored},
      {"show errors package body p", ScriptAction::Ignored},
      {"SPOOL patch.log", ScriptAction::Ignored},
      {"SP x", ScriptAction::None},
      {"SET DEF OFF", ScriptAction::Set},
      {"SET SERVEROUTPUT ON SIZE 1000000", ScriptAction::Set},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // The SELECT on the next line shows that the command ended with its own line. Had it run on,
    // there would be one command and not two.
    std::vector<ScriptCommand> commands =
        SplitScript(std::string(row.line) + "\nselect 1 from dual;", SqlPlusScriptSyntax());
    ASSERT_EQ(commands.size(), 2u);
    // An unknown line and the action None go together, so the table needs no column for the kind.
    EXPECT_EQ(commands[0].kind, row.action == ScriptAction::None ? kUnknown : kScript);
    EXPECT_EQ(commands[0].action, row.action);
    // The text is the whole line: a ";" in a prompt or after EXIT stays in it and ends nothing.
    EXPECT_EQ(commands[0].text, row.line);
    EXPECT_EQ(commands[1].kind, kSql);
    EXPECT_EQ(commands[1].line, 2);
  }
}

// SET has two meanings. ROLE, TRANSACTION and CONSTRAINT or CONSTRAINTS are SQL under both
// syntaxes, and options such as SCAN, FEEDBACK, ECHO and TERMOUT belong to the script component
// under both. With a different word after SET the syntax decides: "set search_path = app, public"
// is a script option for Oracle but a statement for PostgreSQL, where it has to reach the server.
TEST(ScriptSplitterTest, SetIsSqlOrAScriptOptionByDialect) {
  struct Row {
    const char* line;
    CommandKind oracle;
    CommandKind postgres;
  };
  const std::vector<Row> rows = {
      {"SET ROLE all", kSql, kSql},
      {"set transaction read only", kSql, kSql},
      {"SET CONSTRAINT c DEFERRED", kSql, kSql},
      {"set constraints all deferred", kSql, kSql},
      {"SET SCAN OFF", kScript, kScript},
      {"SET FEEDBACK OFF", kScript, kScript},
      {"SET ECHO ON", kScript, kScript},
      {"SET TERMOUT OFF", kScript, kScript},
      {"SET EXITONERROR ON", kScript, kScript},
      {"SET COLWIDTH 20", kScript, kScript},
      {"set search_path = app, public", kScript, kSql},
      {"SET serveroutput ON", kScript, kSql},
      {"SET LOCAL statement_timeout = 0", kScript, kSql},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const std::string script = std::string(row.line) + ";\ncommit;";
    // The same text is split once under each syntax; the kind beside each syntax is the one
    // expected from it.
    for (auto [syntax, kind] : {std::pair{&SqlPlusScriptSyntax(), row.oracle},
                                std::pair{&PostgresScriptSyntax(), row.postgres}}) {
      std::vector<ScriptCommand> commands = SplitScript(script, *syntax);
      ASSERT_EQ(commands.size(), 2u);
      EXPECT_EQ(commands[0].kind, kind);
      // The kind shows in the text as well: SQL loses its ";", while a script command takes the
      // line as it stands and keeps it.
      EXPECT_EQ(commands[0].text, kind == kSql ? row.line : std::string(row.line) + ";");
    }
  }
}

TEST(ScriptSplitterTest, PostgresStatementsEndAsPsqlEndsThem) {
  ExpectSplits(
      {
          {"any \";\" outside quotes ends a statement",
           "select 1; select 2;\nselect 3",
           {{kSql, 1, "select 1"}, {kSql, 1, "select 2"}, {kSql, 2, "select 3"}}},
          {"a dollar-quoted function body",
           "create function f() returns int as $$\nbegin\n  return 1;\nend;\n$$ language plpgsql;\n"
           "select f();",
           {{kSql, 1,
             "create function f() returns int as $$\nbegin\n  return 1;\nend;\n$$ language "
             "plpgsql"},
            {kSql, 6, "select f()"}}},
          {"a tagged dollar quote holding $$ and a \"/\" line",
           "do $body$ begin perform '$$;'; end\n/\n$body$;\ncommit;",
           {{kSql, 1, "do $body$ begin perform '$$;'; end\n/\n$body$"}, {kSql, 4, "commit"}}},
          {"a DO block with RAISE NOTICE",
           "do $$ begin raise notice 'x;'; end $$;\n",
           {{kSql, 1, "do $$ begin raise notice 'x;'; end $$"}}},
          {"EXECUTE, WITH and MERGE are psql's statements; EXEC means nothing",
           "execute plan(1);\nwith x as (select 1) select * from x;\nmerge into t using s on true "
           "when matched then do nothing;\nexec p;",
           {{kSql, 1, "execute plan(1)"},
            {kSql, 2, "with x as (select 1) select * from x"},
            {kSql, 3, "merge into t using s on true when matched then do nothing"},
            {kUnknown, 4, "exec p;"}}},
          {"BEGIN and DECLARE are plain statements",
           "begin;\ndeclare c cursor for select 1;\nend;",
           {{kSql, 1, "begin"}, {kSql, 2, "declare c cursor for select 1"}, {kSql, 3, "end"}}},
          {"CREATE FUNCTION is not a unit waiting for \"/\"",
           "create function f() returns int language sql as 'select 1';\ncreate table t (x int);",
           {{kSql, 1, "create function f() returns int language sql as 'select 1'"},
            {kSql, 2, "create table t (x int)"}}},
          {"a BEGIN ATOMIC body with CASE inside",
           "create function f(x int) returns int language sql begin atomic\n  select 1;\n"
           "  select case when x > 0 then 1 end;\nend;\nselect 3;",
           {{kSql, 1,
             "create function f(x int) returns int language sql begin atomic\n  select 1;\n"
             "  select case when x > 0 then 1 end;\nend"},
            {kSql, 5, "select 3"}}},
          {"\";\" inside parentheses ends nothing (rules)",
           "create rule r as on insert to t do also (insert into a values (1); "
           "insert into b values (2));\nselect 1;",
           {{kSql, 1,
             "create rule r as on insert to t do also (insert into a values (1); "
             "insert into b values (2))"},
            {kSql, 2, "select 1"}}},
          {"nested block comments",
           "/* a /* b; */ still a comment; */ select 1;",
           {{kSql, 1, "/* a /* b; */ still a comment; */ select 1"}}},
          {"E'' strings with backslash escapes",
           "select E'it\\'s; fine';\nselect 'C:\\';",
           {{kSql, 1, "select E'it\\'s; fine'"}, {kSql, 2, "select 'C:\\'"}}},
          {"$1 is a parameter, not a dollar quote",
           "prepare p(int) as select $1;\nexecute p(1);",
           {{kSql, 1, "prepare p(int) as select $1"}, {kSql, 2, "execute p(1)"}}},
          {"a \"/\" line ends a statement too",
           "select 1\n/\nselect 2;",
           {{kSql, 1, "select 1"}, {kSql, 3, "select 2"}}},
          {"empty statements are skipped",
           "select 1;;\n;\nselect 2;",
           {{kSql, 1, "select 1"}, {kSql, 3, "select 2"}}},
          {"PostgreSQL's own statement keywords",
           "with x as (select 1) select * from x;\nvalues (1);\nvacuum t;\nshow search_path;\n"
           "copy t to stdout;\ntable t;\nreset all;\nmerge into t using u on true when matched "
           "then do nothing;",
           {{kSql, 1, "with x as (select 1) select * from x"},
            {kSql, 2, "values (1)"},
            {kSql, 3, "vacuum t"},
            {kSql, 4, "show search_path"},
            {kSql, 5, "copy t to stdout"},
            {kSql, 6, "table t"},
            {kSql, 7, "reset all"},
            {kSql, 8, "merge into t using u on true when matched then do nothing"}}},
          {"a nested comment left open at the end goes to the server",
           "select 1;\n/* a /* b */ still open\nselect 2;",
           {{kSql, 1, "select 1"}, {kSql, 2, "/* a /* b */ still open\nselect 2;"}}},
          {"pg_dump's \\restrict lines are remarks",
           "\\restrict Ab12\nSET client_encoding = 'UTF8';\n\\unrestrict Ab12\n\\connect x",
           {{kScript, 1, "\\restrict Ab12"},
            {kSql, 2, "SET client_encoding = 'UTF8'"},
            {kScript, 3, "\\unrestrict Ab12"},
            {kUnknown, 4, "\\connect x"}}},
          {"script commands are the same",
           "PROMPT Creating; please wait\nDEF owner = app\nselect 1;",
           {{kScript, 1, "PROMPT Creating; please wait"},
            {kScript, 2, "DEF owner = app"},
            {kSql, 3, "select 1"}}},
      },
      PostgresScriptSyntax());
}

TEST(ScriptSplitterTest, FirstWordOffsetSkipsTheCommentsBeforeIt) {
  std::vector<ScriptCommand> commands =
      SplitScript("-- note\n  PROMPT hello\n/* x */ select 1 from dual;", SqlPlusScriptSyntax());
  // Two commands, not three: the note in front of PROMPT is part of that command and no remark of
  // its own.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].text.substr(commands[0].start), "PROMPT hello");
  EXPECT_EQ(commands[1].text.substr(commands[1].start), "select 1 from dual");
}

}  // namespace
}  // namespace korvex::db
