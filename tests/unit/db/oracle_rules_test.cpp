// The Oracle backend's decisions that need no server: OCI failures as database errors (numbers the
// retry, probe and settings logic reads), logon texts, and the feedback lines of statements.
#include <gtest/gtest.h>

#include <string>

#include "db/dialect.h"
#include "db/oracle/oci.h"
#include "db/oracle/oracle_dialect.h"
#include "db/oracle/oracle_rules.h"
#include "db/script_output.h"

namespace korvex::db {
namespace {

// The first three values after the label are what goes into OciError; the last three are what the
// resulting error must report as its text, number and engine code.
struct ErrorCase {
  std::string label;
  int status;
  int code;
  std::string message;
  std::string text;
  int number;
  std::string engine_code;
};

// One line break at the end of Oracle's message is dropped, while breaks inside it stay, as the
// two-line ORA-06550 case shows. Where the message is empty, the text is made from what is left:
// code 942 is padded to five digits and gives "ORA-00942", and the no-data status becomes number
// 1403 although the code passed in is 0. With neither a code nor a known status the number is 0
// and the engine code is empty, so callers can tell that Oracle gave no number.
TEST(OciErrors, KeepOraclesNumberAndMessage) {
  const ErrorCase cases[] = {
      {"refused logon", oci::kError, 1017, "ORA-01017: invalid username/password; logon denied\n",
       "ORA-01017: invalid username/password; logon denied", 1017, "ORA-01017"},
      {"starting up", oci::kError, 1033,
       "ORA-01033: ORACLE initialization or shutdown in progress\n",
       "ORA-01033: ORACLE initialization or shutdown in progress", 1033, "ORA-01033"},
      {"unknown alias", oci::kError, 12154,
       "ORA-12154: TNS:could not resolve the connect identifier specified\n",
       "ORA-12154: TNS:could not resolve the connect identifier specified", 12154, "ORA-12154"},
      {"connection lost", oci::kError, 3113, "ORA-03113: end-of-file on communication channel\n",
       "ORA-03113: end-of-file on communication channel", 3113, "ORA-03113"},
      {"break", oci::kError, 1013, "ORA-01013: user requested cancel of current operation\n",
       "ORA-01013: user requested cancel of current operation", 1013, "ORA-01013"},
      {"compile error keeps its lines", oci::kError, 6550,
       "ORA-06550: line 1, column 7:\nPLS-00201: identifier 'X' must be declared\n",
       "ORA-06550: line 1, column 7:\nPLS-00201: identifier 'X' must be declared", 6550,
       "ORA-06550"},
      {"invalid handle", oci::kInvalidHandle, 0, "", "OCI: invalid handle", 0, ""},
      {"no data", oci::kNoData, 0, "", "ORA-01403: no data found", 1403, "ORA-01403"},
      {"number without text", oci::kError, 942, "", "ORA-00942", 942, "ORA-00942"},
      {"nothing at all", oci::kError, 0, "", "OCI call failed with status -1", 0, ""},
  };
  for (const ErrorCase& c : cases) {
    DatabaseError error = OciError(c.status, c.code, c.message, "select 1 from dual");
    EXPECT_EQ(error.what(), c.text) << c.label;
    EXPECT_EQ(error.Number(), c.number) << c.label;
    EXPECT_EQ(error.EngineCode(), c.engine_code) << c.label;
    // The statement travels with the error unchanged, whatever the status was.
    EXPECT_EQ(error.Statement(), "select 1 from dual") << c.label;
    int code = -1;
    // GetOraErrorCode returns true just when the error carries a number, so the invalid handle and
    // the bare failed call, both with number 0, must give false.
    EXPECT_EQ(GetOraErrorCode(error, code), c.number != 0) << c.label;
  }
}

// The decision rests on the error number: the refused numbers are passed with an empty message, so
// no wording can help. Among them, 6550 and 942 stand for a block that does not compile, and 3113,
// 3114 and 1012 for a lost session. Moving one of these to the other side would make a broken
// block or a dead connection look like a setting without a value.
TEST(OciErrors, TheSettingsReadTellsRunTimeErrorsFromBrokenBlocksAndSessions) {
  OracleDialect dialect;
  // Raised inside the block: answered as an empty setting.
  EXPECT_TRUE(dialect.IsRunTimeError(OciError(oci::kError, 1422, "ORA-01422: exact fetch", "")));
  // The block does not compile, or the session is gone: raised.
  for (int number : {6550, 942, 3113, 3114, 1012, 1013, 1089, 1092})
    EXPECT_FALSE(dialect.IsRunTimeError(OciError(oci::kError, number, "", ""))) << number;
}

// The expected logon is filled in the order user, password, database, the same order as the three
// inputs before it.
struct LogonCase {
  std::string user;
  std::string password;
  std::string database;
  OracleLogon expected;
};

// With no database given, the part after "@" becomes the database, and a "/" before the "@" starts
// a password that wins over the one passed in. So "product/other@//db-host/XE" with "secret" gives
// product, other and //db-host/XE. A slash after the "@" belongs to the database, as in
// db-host:1521/XEPDB1. Once a database is given, nothing is split.
TEST(OracleLogonText, SplitsAConnectStringWrittenAsTheUserName) {
  const LogonCase cases[] = {
      {"product", "secret", "", {"product", "secret", ""}},
      {"product@ORCL", "secret", "", {"product", "secret", "ORCL"}},
      {"product@db-host:1521/XEPDB1", "secret", "", {"product", "secret", "db-host:1521/XEPDB1"}},
      {"product/other@//db-host/XE", "secret", "", {"product", "other", "//db-host/XE"}},
      {"product/other", "secret", "", {"product", "other", ""}},
      // A database already given keeps the user name as it is.
      {"product@ORCL", "secret", "PROD", {"product@ORCL", "secret", "PROD"}},
      {"", "", "", {"", "", ""}},
  };
  for (const LogonCase& c : cases) {
    OracleLogon logon = SplitLogon(c.user, c.password, c.database);
    EXPECT_EQ(logon.user, c.expected.user) << c.user;
    EXPECT_EQ(logon.password, c.expected.password) << c.user;
    EXPECT_EQ(logon.database, c.expected.database) << c.user;
  }
}

// Strings alone report a size. The length in characters wins when it is set, so 400 bytes with 100
// characters give 100; when it is 0 the byte size is used, so 2000 with 0 gives 2000. LONG has
// neither and reports 0. Numbers, dates and LOBs report 0 whatever data size comes with them, for
// example 22 for a NUMBER.
TEST(OracleColumnTypes, TellStringsWithTheirLengthNumbersDatesAndLobs) {
  struct Case {
    int data_type;
    int data_size;
    int char_size;
    ColumnKind kind;
    int size;
  };
  const Case cases[] = {
      {oci::kSqltChr, 400, 100, ColumnKind::String, 100},  // VARCHAR2(100 CHAR) in AL32UTF8
      {oci::kSqltChr, 2000, 0, ColumnKind::String, 2000},
      {oci::kSqltAfc, 1, 1, ColumnKind::String, 1},
      {oci::kSqltLng, 0, 0, ColumnKind::String, 0},
      {oci::kSqltNum, 22, 0, ColumnKind::Number, 0},
      {oci::kSqltIbdouble, 8, 0, ColumnKind::Number, 0},
      {oci::kSqltDat, 7, 0, ColumnKind::Date, 0},
      {oci::kSqltTimestamp, 11, 0, ColumnKind::Date, 0},
      {oci::kSqltTimestampTz, 13, 0, ColumnKind::Date, 0},
      {oci::kSqltClob, 4000, 0, ColumnKind::Clob, 0},
      {oci::kSqltBlob, 4000, 0, ColumnKind::Blob, 0},
  };
  for (const Case& c : cases) {
    ColumnType type = OracleColumnType(c.data_type, c.data_size, c.char_size);
    EXPECT_EQ(type.kind, c.kind) << c.data_type;
    EXPECT_EQ(type.size, c.size) << c.data_type;
  }
}

// The row count shows up in the feedback of insert, update, delete and merge; the other cases
// leave it at 0.
struct TagCase {
  std::string sql;
  long long rows;
  std::string feedback;
};

// Two steps are tested together: OracleCommandTag derives a tag from the SQL text, and Feedback
// turns the tag and the row count into a line. The tag's own spelling is therefore not fixed here.
// The first step has to ignore letter case, skip a leading comment and pass over words such as OR
// REPLACE, EDITIONABLE, GLOBAL TEMPORARY, UNIQUE and PUBLIC, yet keep two-word objects whole: a
// package body must not be reported as a package. Counts other than 1, 0 included, take the
// plural.
TEST(OracleCommandTags, GiveTheFeedbackSqlPlusWouldWrite) {
  const TagCase cases[] = {
      {"insert into t values (1)", 1, "1 row inserted"},
      {"UPDATE t set a = 2", 3, "3 rows updated"},
      {"delete from t", 0, "0 rows deleted"},
      {"merge into t using s on (t.id = s.id) when matched then update set a = 1", 2,
       "2 rows merged"},
      {"create table t (a number)", 0, "Table created"},
      {"create global temporary table t (a number)", 0, "Table created"},
      {"create unique index t_i on t (a)", 0, "Index created"},
      {"CREATE OR REPLACE PACKAGE BODY p is end;", 0, "Package body created"},
      {"create or replace editionable type body t is end;", 0, "Type body created"},
      {"create materialized view mv as select 1 a from dual", 0, "Materialized view created"},
      {"create public synonym s for t", 0, "Synonym created"},
      {"alter table t add (b number)", 0, "Table altered"},
      {"alter session set nls_sort=UKRAINIAN", 0, "Session altered"},
      {"drop sequence s", 0, "Sequence dropped"},
      {"-- the old one goes\ndrop database link old_link", 0, "Database link dropped"},
      {"begin\r  null;\rend;", 0, "PL/SQL procedure successfully completed"},
      {"declare x number; begin x := 1; end;", 0, "PL/SQL procedure successfully completed"},
      {"truncate table t", 0, "Table truncated"},
      {"lock table t in exclusive mode", 0, "Table(s) locked"},
      {"grant select on t to r", 0, "Grant succeeded"},
      {"revoke select on t from r", 0, "Revoke succeeded"},
      {"commit", 0, "Commit complete"},
      {"rollback", 0, "Rollback complete"},
      {"savepoint s", 0, "Savepoint created"},
      {"comment on table t is 'x'", 0, "Comment created"},
      {"analyze table t compute statistics", 0, "Table analyzed"},
      {"call p()", 0, "Call completed"},
      {"purge recyclebin", 0, "Purge completed"},
  };
  for (const TagCase& c : cases) {
    // The tag and the row count are the two fields set, so the feedback cannot come from columns
    // or fetched rows.
    ExecResult result;
    result.command_tag = OracleCommandTag(c.sql);
    result.rows_affected = c.rows;
    EXPECT_EQ(Feedback(result), c.feedback) << c.sql;
  }
}

}  // namespace
}  // namespace korvex::db
