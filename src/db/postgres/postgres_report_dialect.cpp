// The report tables and the report package on PostgreSQL: the package is a schema "pck_report" of
// procedures, called with CALL and named arguments, so a product's procedures may take their
// parameters in any order.
#include "db/postgres/postgres_dialect.h"

#include "platform/text.h"

namespace korvex::db {

std::string PostgresDialect::ReportTablesStatement() const {
  std::vector<std::string> columns;
  for (const std::string& table : ReportTables::Names())
    columns.push_back(ResolvedTableName(table) + " as " + table);
  return "select " + Join(columns, ",\n       ");
}

std::string PostgresDialect::PackageCallStatement(const PackageCall& call) const {
  if (call.procedure.empty())
    return {};
  std::vector<std::string> arguments;
  for (const auto& [parameter, value] : call.arguments)
    arguments.push_back(parameter + " => " + value);
  return "call " + call.procedure + "(" + Join(arguments, ", ") + ")";
}

}  // namespace korvex::db
