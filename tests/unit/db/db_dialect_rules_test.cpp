// Names pasted into statements (BLOB tables and columns) must be plain identifiers.
#include <gtest/gtest.h>

#include "db/dialect.h"
#include "db/oracle/oracle_dialect.h"
#include "db/postgres/postgres_dialect.h"

namespace korvex::db {
namespace {

TEST(SqlIdentifier, AcceptsPlainAndSchemaQualifiedNames) {
  for (const char* name : {"t", "DOC_FILES", "_x", "a1$#", "qrt.doc_files"}) {
    EXPECT_TRUE(IsSqlIdentifier(name)) << name;
  }
}

TEST(SqlIdentifier, RefusesAnythingThatCouldChangeTheStatement) {
  for (const char* name : {"", "1t", "t;drop table x", "t --", "t x", "\"t\"", "a.b.c", ".t", "t.",
                           "t/*", "t(1)", "таблиця", "t\n"}) {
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

}  // namespace
}  // namespace korvex::db
