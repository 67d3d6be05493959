// The report tables and the report package on Oracle: anonymous blocks around the package's
// procedures, arguments in the package's order, lines separated by a lone CR as the program's
// other blocks are.
#include "db/oracle/oracle_dialect.h"

#include "platform/text.h"

namespace korvex::db {
namespace {

std::string CallBlock(const PackageCall& call) {
  if (call.procedure.empty())
    return {};
  std::vector<std::string> arguments;
  for (const auto& argument : call.arguments)
    arguments.push_back(argument.second);
  return "begin\r  " + call.procedure + "(" + Join(arguments, ", ") + ");\rend;";
}

std::string Select(ReportDataSet dataset, const ReportTables& tables) {
  switch (dataset) {
    case ReportDataSet::Menu:
      return "select t.* from " + tables("rm_menu") + " t";
    case ReportDataSet::Folder:
      return "select t.* from " + tables("rm_folder") + " t";
    case ReportDataSet::Form:
      return "select t.*, cast(null as varchar2(200)) user_name\r"
             "from " +
             tables("rm_dfm") +
             " t\r"
             "where t.dfm_id = :dfm_id";
    case ReportDataSet::Report:
      return "select t.* from " + tables("rm_report") + " t where t.dfm_id = :dfm_id";
    case ReportDataSet::Pipeline:
      return "select p.*, p.report_id || '_' || p.pipeline_id report_id_pipeline_id\r"
             "from " +
             tables("rm_pipeline") + " p, " + tables("rm_report") +
             " r\r"
             "where r.report_id = p.report_id\r"
             "and r.dfm_id = :dfm_id";
    case ReportDataSet::Variables:
      return "select t.* from " + tables("rm_variables") + " t";
    case ReportDataSet::Links:
      return "select t.* from " + tables("rmfolder_rmdfm") + " t where t.dfm_id = :dfm_id";
    case ReportDataSet::QueryVariable:
      return "select q.*,\r"
             "r.dfm_id || '_' || q.report_id || '_' || q.variable_id dfm_report_variables_id,\r"
             "cast(null as varchar2(200)) pipeline_id\r"
             "from " +
             tables("rm_query_variables") + " q, " + tables("rm_report") +
             " r\r"
             "where r.report_id = q.report_id\r"
             "and r.dfm_id = :dfm_id";
    case ReportDataSet::ReportAccess:
      return "select t.* from " + tables("rm_dfm_access") + " t where t.dfm_id = :dfm_id";
    case ReportDataSet::FolderAccess:
      return "select t.* from " + tables("rm_folder_access") +
             " t\r"
             "where t.folder_id in (select l.folder_id from " +
             tables("rmfolder_rmdfm") +
             " l\r"
             "where l.dfm_id = :dfm_id)";
  }
  return {};
}

}  // namespace

// The product's schema is the session's own: its names need no resolving.
std::string OracleDialect::ReportTablesStatement() const {
  return {};
}

DataSetStatements OracleDialect::ReportDataSetStatements(ReportDataSet dataset,
                                                         const ReportTables& tables) const {
  const auto [insert, update] = ReportPackageCalls(dataset);
  return {Select(dataset, tables), CallBlock(insert), CallBlock(update)};
}

std::string OracleDialect::ReportDeleteStatement() const {
  return "begin\r  pck_report.form_delete_all(:i_dfm_id);\rend;";
}

std::string OracleDialect::ReportAfterLoadStatement() const {
  return "begin\r  pck_report.clear_empty_blob;\rend;";
}

std::string OracleDialect::ReportOfPipelineStatement(const ReportTables& tables) const {
  return "select report_id from " + tables("rm_pipeline") + " where pipeline_id = :pipeline_id";
}

}  // namespace korvex::db
