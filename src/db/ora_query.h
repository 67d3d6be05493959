// The single-row query helper: runs a query with typed variables on a session and reads named
// fields of its only row. No row and more than one row are errors of their own classes, with the
// texts the user sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/errors.h"

namespace korvex::db {

class Session;

// The query could not be made (the session is not connected).
class ECantOpenOraQuery : public Error {
 public:
  ECantOpenOraQuery();
};
class ESQLReturnsNoRows : public Error {
 public:
  ESQLReturnsNoRows();
};
class ESQLReturnsMoreThanOneRow : public Error {
 public:
  ESQLReturnsMoreThanOneRow();
};

// A variable's value; its kind gives the variable's type (integer, float, string).
using QueryValue = std::variant<long long, double, std::string>;

// The value of one field of the only row (null for SQL NULL). `names` and `values` pair up (an
// AssertionError otherwise). A field the query does not answer is an Error naming it; database
// errors propagate.
std::optional<std::string> OraQueryGetValue(std::string_view sql, std::string_view field,
                                            Session& session,
                                            const std::vector<std::string>& names = {},
                                            const std::vector<QueryValue>& values = {});
// The values of several fields of the only row, in the order named.
std::vector<std::optional<std::string>> OraQueryGetValues(
    std::string_view sql, const std::vector<std::string>& fields, Session& session,
    const std::vector<std::string>& names = {}, const std::vector<QueryValue>& values = {});

}  // namespace korvex::db
