// The rules by which the script component splits one engine's scripts into commands: which first
// words make a command SQL, what starts a PL/SQL unit (a unit that only a "/" line or the end of
// the text ends), how SET is told apart from the script's own SET options, and which kinds of
// quoting the engine's lexer knows. Each Dialect answers one constant instance (Dialect::Syntax());
// the splitter (script_splitter.h) reads it and keeps no engine knowledge of its own.
#pragma once

#include <string_view>
#include <vector>

#include "db/sql_lexer.h"

namespace korvex::db {

class ScriptSyntax {
 public:
  // First words (upper case) that make a command SQL. "SET" is decided by the SET rule below.
  std::vector<std::string_view> sql_keywords;

  // First words that open a PL/SQL unit by themselves (Oracle: BEGIN, DECLARE).
  std::vector<std::string_view> plsql_openers;
  // Object words after CREATE [OR REPLACE] [EDITIONABLE|NONEDITIONABLE] that open a PL/SQL unit
  // (Oracle: FUNCTION, ...).
  std::vector<std::string_view> plsql_create_objects;
  // Words after WITH that make a query with PL/SQL declarations, ended like a unit (Oracle:
  // FUNCTION, PROCEDURE).
  std::vector<std::string_view> plsql_with_objects;
  // When true, EXEC[UTE] statement is SQL*Plus's shorthand for "BEGIN statement; END;": one line,
  // continued on the next by a "-" at its end (Oracle; PostgreSQL's EXECUTE is a statement).
  bool exec_is_call = false;

  // SET followed by one of these words is SQL (Oracle: ROLE, TRANSACTION, CONSTRAINT(S)).
  std::vector<std::string_view> set_sql_words;
  // When true, SET followed by anything but a script option is SQL (PostgreSQL: SET search_path).
  bool set_is_sql_unless_script_option = false;

  // When true, any ";" outside quotes, comments and parentheses ends a SQL command, as psql reads
  // it; otherwise only a ";" that ends its line (blanks or comments may follow) does.
  bool semicolon_ends_anywhere = false;
  // CREATE [OR REPLACE] FUNCTION|PROCEDURE with a BEGIN ATOMIC body: ";" inside BEGIN ... END
  // ends nothing (PostgreSQL's SQL-standard function bodies).
  bool begin_atomic_bodies = false;

  // The quoting forms of the engine's lexer.
  SqlLexis lexis;
};

// The rules of SQL*Plus-kind patch scripts, Oracle's as SQL*Plus reads them; other engines build
// on them.
const ScriptSyntax& SqlPlusScriptSyntax();
// PostgreSQL's (defined beside its dialect): the SQL*Plus-kind keywords and script commands plus
// what psql scripts need (dollar quotes, DO blocks, its own statements); BEGIN and DECLARE are
// plain statements there.
const ScriptSyntax& PostgresScriptSyntax();

}  // namespace korvex::db
