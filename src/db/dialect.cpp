#include "db/dialect.h"

namespace korvex::db {

std::string QuoteLiteral(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  quoted += '\'';
  return quoted;
}

}  // namespace korvex::db
