// What a statement text holds, read the way the server's lexer reads it (sql_lexer.h with
// PostgreSQL's forms): nothing inside string literals ('..', E'..' with backslash escapes), quoted
// identifiers, comments (-- and nested /* */) or dollar-quoted bodies counts.
//
// Variables are ":name" (a letter or "_", then letters, digits and "_"), matched without regard
// to case; "::" casts and ":=" are none.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::db {

// The distinct variable names (without the colon) in order of first appearance, spelled as at
// that appearance.
std::vector<std::string> FindVariables(std::string_view sql);

// The statement with each ":name" replaced by "$n", n counting the distinct names from 1 in order
// of first appearance (the same name twice gets the same number); names[n - 1] is the name of $n.
struct NumberedStatement {
  std::string text;
  std::vector<std::string> names;
};
NumberedStatement NumberVariables(std::string_view sql);
// The same with each "$n" written as `placeholder` answers for it and the variable's name.
using Placeholder = std::function<std::string(std::string number, std::string_view name)>;
NumberedStatement NumberVariables(std::string_view sql, const Placeholder& placeholder);

// Up to `limit` words (runs of ASCII letters and "_"), upper-cased, skipping blanks, ";" and
// comments. With `leading_only` anything else ends the list with a "?" entry; otherwise quoted
// texts and other characters are passed over and the list goes on.
std::vector<std::string> StatementWords(std::string_view sql, size_t limit, bool leading_only);

}  // namespace korvex::db
