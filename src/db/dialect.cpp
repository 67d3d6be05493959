#include "db/dialect.h"

#include "platform/errors.h"

namespace korvex::db {

std::string QuoteLiteral(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    quoted += c;
    if (c == '\'')
      quoted += '\'';
  }
  quoted += '\'';
  return quoted;
}

namespace {

// The length of the identifier that starts `name`: plain (a letter or "_", then letters, digits,
// "_" and "$"; "#" is an operator in PostgreSQL) or quoted ("...", a quote inside doubled, no
// NUL); 0 when none starts there.
size_t IdentifierLength(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty())
    return 0;
  if (name[0] == '"') {
    for (size_t i = 1; i < name.size(); ++i) {
      if (name[i] == '\0')
        return 0;
      if (name[i] != '"')
        continue;
      if (i + 1 < name.size() && name[i + 1] == '"') {
        ++i;
        continue;
      }
      return i > 1 ? i + 1 : 0;
    }
    return 0;
  }
  if (!letter(name[0]))
    return 0;
  size_t length = 1;
  while (length < name.size() &&
         (letter(name[length]) || (name[length] >= '0' && name[length] <= '9') ||
          name[length] == '$')) {
    ++length;
  }
  return length;
}

}  // namespace

bool IsSqlIdentifier(std::string_view name) {
  size_t first = IdentifierLength(name);
  if (first == 0 || first == name.size())
    return first != 0;
  if (name[first] != '.')
    return false;
  std::string_view rest = name.substr(first + 1);
  size_t second = IdentifierLength(rest);
  return second != 0 && second == rest.size();
}

void CheckSqlIdentifier(std::string_view name, std::string_view what) {
  if (!IsSqlIdentifier(name)) {
    throw Error("Неприпустима назва " + std::string(what) + " \"" + std::string(name) +
                "\": дозволено лише літери, цифри, _ і $ (не першим) або назву в \"лапках\" "
                "(щонайбільше схема.назва)");
  }
}

}  // namespace korvex::db
