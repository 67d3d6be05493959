// The report tables and the report package on PostgreSQL: the package is a schema "pck_report" of
// procedures, called with CALL and named arguments, so a product's procedures may take their
// parameters in any order.
#include "db/postgres/postgres_dialect.h"

#include "platform/text.h"

namespace korvex::db {
namespace {

std::string CallStatement(const PackageCall& call) {
  if (call.procedure.empty())
    return {};
  std::vector<std::string> arguments;
  for (const auto& [parameter, value] : call.arguments)
    arguments.push_back(parameter + " => " + value);
  return "call " + call.procedure + "(" + Join(arguments, ", ") + ")";
}

std::string Select(ReportDataSet dataset, const ReportTables& tables) {
  switch (dataset) {
    case ReportDataSet::Menu:
      return "select t.* from " + tables("rm_menu") + " t";
    case ReportDataSet::Folder:
      return "select t.* from " + tables("rm_folder") + " t";
    case ReportDataSet::Form:
      return "select t.*, cast(null as varchar(200)) as user_name\n"
             "  from " +
             tables("rm_dfm") +
             " t\n"
             " where t.dfm_id = :dfm_id";
    case ReportDataSet::Report:
      return "select t.* from " + tables("rm_report") + " t where t.dfm_id = :dfm_id";
    case ReportDataSet::Pipeline:
      return "select p.*,\n"
             "       cast(p.report_id || '_' || p.pipeline_id as varchar(200))\n"
             "         as report_id_pipeline_id\n"
             "  from " +
             tables("rm_pipeline") +
             " p\n"
             "  join " +
             tables("rm_report") +
             " r on r.report_id = p.report_id\n"
             " where r.dfm_id = :dfm_id";
    case ReportDataSet::Variables:
      return "select t.* from " + tables("rm_variables") + " t";
    case ReportDataSet::Links:
      return "select t.* from " + tables("rmfolder_rmdfm") + " t where t.dfm_id = :dfm_id";
    case ReportDataSet::QueryVariable:
      return "select q.*,\n"
             "       cast(r.dfm_id || '_' || q.report_id || '_' || q.variable_id as varchar(200))\n"
             "         as dfm_report_variables_id,\n"
             "       cast(null as varchar(200)) as pipeline_id\n"
             "  from " +
             tables("rm_query_variables") +
             " q\n"
             "  join " +
             tables("rm_report") +
             " r on r.report_id = q.report_id\n"
             " where r.dfm_id = :dfm_id";
    case ReportDataSet::ReportAccess:
      return "select t.* from " + tables("rm_dfm_access") + " t where t.dfm_id = :dfm_id";
    case ReportDataSet::FolderAccess:
      return "select t.*\n"
             "  from " +
             tables("rm_folder_access") +
             " t\n"
             " where t.folder_id in (select l.folder_id from " +
             tables("rmfolder_rmdfm") +
             " l\n"
             "                        where l.dfm_id = :dfm_id)";
  }
  return {};
}

}  // namespace

std::string PostgresDialect::ReportTablesStatement() const {
  std::vector<std::string> columns;
  for (const std::string& table : ReportTables::Names())
    columns.push_back("(" + ResolvedTableQuery(table) + ") as " + table);
  return "select " + Join(columns, ",\n       ");
}

DataSetStatements PostgresDialect::ReportDataSetStatements(ReportDataSet dataset,
                                                           const ReportTables& tables) const {
  const auto [insert, update] = ReportPackageCalls(dataset);
  return {Select(dataset, tables), CallStatement(insert), CallStatement(update)};
}

std::string PostgresDialect::ReportDeleteStatement() const {
  return "call pck_report.form_delete_all(i_dfm_id => :i_dfm_id)";
}

std::string PostgresDialect::ReportAfterLoadStatement() const {
  return "call pck_report.clear_empty_blob()";
}

std::string PostgresDialect::ReportOfPipelineStatement(const ReportTables& tables) const {
  return "select report_id from " + tables("rm_pipeline") + " where pipeline_id = :pipeline_id";
}

}  // namespace korvex::db
