// Rules of the dialects that need no server: names pasted into statements (BLOB tables and
// columns) must be plain identifiers; which errors of the settings read are answered as an empty
// setting and which reach the caller.
#include <gtest/gtest.h>

#include "db/dialect.h"
#include "db/oracle/oracle_dialect.h"
#include "db/postgres/postgres_dialect.h"

namespace korvex::db {
namespace {

TEST(SqlIdentifier, AcceptsPlainQuotedAndSchemaQualifiedNames) {
  for (const char* name :
       {"t", "DOC_FILES", "_x", "a1$", "a$b1", "qrt.doc_files", "\"t\"", "\"Doc Files\"",
        "\"a\"\"b\"", "\"таблиця\"", "\"my.schema\".\"t; x\"", "qrt.\"Doc\"", "\"qrt\".t"}) {
    EXPECT_TRUE(IsSqlIdentifier(name)) << name;
  }
}

TEST(SqlIdentifier, RefusesAnythingThatCouldChangeTheStatement) {
  for (const char* name :
       {"", "1t", "t;drop table x", "t --", "t x", "a.b.c", ".t", "t.", "t/*", "t(1)", "таблиця",
        "t\n", "$abc", "a-b", "doc'x",
        // "#" is PostgreSQL's XOR: customer_id#customer_id compares every row with 0.
        "customer_id#customer_id", "a#", "#a",
        // Quoted names must close, hold something and end the name.
        "\"t", "\"\"", "\"t\"x", "\"t\" or 1=1", "\"a\"\"", "\"t\".", "x.\"t"}) {
    EXPECT_FALSE(IsSqlIdentifier(name)) << name;
  }
}

TEST(SqlIdentifier, BlobUpdateStatementsRefuseBadNames) {
  PostgresDialect postgres;
  OracleDialect oracle;
  for (const Dialect* dialect :
       {static_cast<const Dialect*>(&postgres), static_cast<const Dialect*>(&oracle)}) {
    EXPECT_THROW(dialect->BlobUpdateStatement("t; delete from x", "c", "id = :k"), Error);
    EXPECT_THROW(dialect->BlobUpdateStatement("t", "c = null, d", "id = :k"), Error);
  }
  EXPECT_EQ(postgres.BlobUpdateStatement("docs", "body", "id = :k"),
            "update docs set body = :blob_field where id = :k");
}

TEST(SettingsReadErrors, OnlyErrorsWhileTheReadRunsCountAsEmpty) {
  struct Case {
    const Dialect& dialect;
    DatabaseError error;
    bool run_time;
  };
  PostgresDialect postgres;
  OracleDialect oracle;
  const Case cases[] = {
      {postgres, DatabaseError("division by zero", 0, "22012"), true},
      {postgres, DatabaseError("value too long", 0, "22001"), true},
      {postgres, DatabaseError("no table", 942, "42P01"), false},
      {postgres, DatabaseError("no column", 0, "42703"), false},
      {postgres, DatabaseError("permission denied", 0, "42501"), false},
      {postgres, DatabaseError("no schema", 0, "3F000"), false},
      {postgres, DatabaseError("connection lost", 3113, ""), false},
      {postgres, DatabaseError("terminated", 28, "57P01"), false},
      {postgres, DatabaseError("cancelled", 1013, "57014"), false},
      {oracle, DatabaseError("ORA-06550: line 1", 6550), false},
      {oracle, DatabaseError("ORA-00942: table or view does not exist", 942), false},
      {oracle, DatabaseError("ORA-03113: end-of-file on communication channel", 3113), false},
      {oracle, DatabaseError("ORA-01476: divisor is equal to zero", 1476), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.dialect.IsRunTimeError(c.error), c.run_time)
        << c.dialect.EngineName() << ": " << c.error.what();
  }
}

}  // namespace
}  // namespace korvex::db
