#include "db/database_error.h"

#include <string_view>

namespace korvex::db {

bool GetOraErrorCode(const std::exception& error, int& code) {
  if (const auto* database_error = dynamic_cast<const DatabaseError*>(&error)) {
    if (database_error->Number() != 0) {
      code = database_error->Number();
      return true;
    }
  }
  // Other errors carry the number only in an Oracle-style message: "ORA-" and five digits. A
  // message that quotes an Oracle error further on is not read, since its number need not be the
  // cause of this error.
  std::string_view message = error.what();
  constexpr std::string_view kPrefix = "ORA-";
  if (message.substr(0, kPrefix.size()) != kPrefix || message.size() < kPrefix.size() + 5) {
    return false;
  }
  int number = 0;
  for (char digit : message.substr(kPrefix.size(), 5)) {
    if (digit < '0' || digit > '9')
      return false;
    number = number * 10 + (digit - '0');
  }
  code = number;
  return true;
}

}  // namespace korvex::db
