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

bool IsPlainIdentifier(std::string_view name) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !letter(name[0]))
    return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '$' && c != '#')
      return false;
  }
  return true;
}

}  // namespace

bool IsSqlIdentifier(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos)
    return IsPlainIdentifier(name);
  return IsPlainIdentifier(name.substr(0, dot)) && IsPlainIdentifier(name.substr(dot + 1));
}

void CheckSqlIdentifier(std::string_view name, std::string_view what) {
  if (!IsSqlIdentifier(name)) {
    throw Error("Invalid " + std::string(what) + " name \"" + std::string(name) +
                "\": only letters, digits, _, $ and # are allowed (schema.name at most)");
  }
}

}  // namespace korvex::db
