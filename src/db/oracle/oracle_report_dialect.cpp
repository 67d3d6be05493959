// The report tables and the report package on Oracle: anonymous blocks around the package's
// procedures, arguments in the package's order, lines separated by a lone CR as the program's
// other blocks are.
#include "db/oracle/oracle_dialect.h"

#include "platform/text.h"

namespace korvex::db {

// The product's schema is the session's own: its names need no resolving.
std::string OracleDialect::ReportTablesStatement() const {
  return {};
}

std::string OracleDialect::PackageCallStatement(const PackageCall& call) const {
  if (call.procedure.empty())
    return {};
  std::vector<std::string> arguments;
  for (const auto& argument : call.arguments)
    arguments.push_back(argument.second);
  return "begin\r  " + call.procedure + "(" + Join(arguments, ", ") + ");\rend;";
}

}  // namespace korvex::db
