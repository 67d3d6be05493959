// Finds the ":name" variables of a statement text the way the server's lexer would see them:
// nothing inside string literals ('..', E'..' with backslash escapes), quoted identifiers, comments
// (-- and nested /* */) or dollar-quoted bodies counts, and neither do "::" casts nor ":=".
// A name is a letter or "_" followed by letters, digits and "_", matched without regard to case.
#pragma once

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

}  // namespace korvex::db
