/*
 * Derives PostgreSQL's script rules from a copy of the SQL*Plus ones, so whatever is not
 * overridden here follows SQL*Plus, and hands them to the dialect.
 */
#include "db/postgres/postgres_dialect.h"
#include "db/script_syntax.h"

namespace korvex::db {

const ScriptSyntax& PostgresScriptSyntax() {
  // Built once, on the first call, and kept for the program's life, so the returned reference
  // stays valid.
  static const ScriptSyntax syntax = [] {
    ScriptSyntax rules = SqlPlusScriptSyntax();
    rules.sql_keywords.insert(
        rules.sql_keywords.end(),
        {"VALUES",  "DO",      "VACUUM",     "REINDEX",    "CLUSTER",  "SHOW",
         "RESET",   "DISCARD", "START",      "END",        "ABORT",    "RELEASE",
         "PREPARE", "EXECUTE", "DEALLOCATE", "REFRESH",    "SECURITY", "IMPORT",
         "LISTEN",  "NOTIFY",  "UNLISTEN",   "CHECKPOINT", "TABLE",    "COPY",
         "FETCH",   "MOVE",    "CLOSE",      "LOAD",       "REASSIGN"});
    // Function bodies are dollar-quoted, so nothing needs a "/" line: BEGIN starts a transaction
    // and DECLARE a cursor, both plain statements.
    rules.plsql_openers.clear();
    rules.plsql_create_objects.clear();
    rules.plsql_with_objects.clear();
    rules.exec_is_call = false;
    rules.set_is_sql_unless_script_option = true;
    rules.semicolon_ends_anywhere = true;
    // A BEGIN ATOMIC ... END function body is not dollar-quoted and holds semicolons of its own,
    // which must not end the CREATE statement.
    rules.begin_atomic_bodies = true;
    rules.lexis = kPostgresLexis;
    return rules;
  }();
  return syntax;
}

const ScriptSyntax& PostgresDialect::Syntax() const {
  return PostgresScriptSyntax();
}

}  // namespace korvex::db
