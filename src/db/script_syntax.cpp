/*
 * Builds the SQL*Plus rule set on the first call and answers the same constant object from then
 * on, so callers may keep the reference.
 */
#include "db/script_syntax.h"

namespace korvex::db {

const ScriptSyntax& SqlPlusScriptSyntax() {
  static const ScriptSyntax syntax = [] {
    ScriptSyntax rules;
    rules.sql_keywords = {"ALTER", "ANALYZE", "AUDIT", "COMMIT", "COMMENT", "CREATE", "DELETE",
                          "DROP", "GRANT", "INSERT", "LOCK", "RENAME", "SAVEPOINT", "SELECT",
                          "ROLLBACK", "TRUNCATE", "NOAUDIT", "REVOKE", "UPDATE", "BEGIN", "DECLARE",
                          "EXPLAIN", "ASSOCIATE", "DISASSOCIATE", "CALL",
                          // Statements Oracle patch scripts use as much as those above.
                          "MERGE", "WITH"};
    // Both words also stand in sql_keywords; this list is what marks them as openers of a unit
    // that ";" does not end.
    rules.plsql_openers = {"BEGIN", "DECLARE"};
    rules.plsql_create_objects = {"FUNCTION", "PROCEDURE", "PACKAGE", "TRIGGER", "TYPE"};
    rules.plsql_with_objects = {"FUNCTION", "PROCEDURE"};
    rules.exec_is_call = true;
    rules.set_sql_words = {"ROLE", "TRANSACTION", "CONSTRAINT", "CONSTRAINTS"};
    return rules;
  }();
  return syntax;
}

}  // namespace korvex::db
