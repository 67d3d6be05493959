// The product's report tables and the calls of its report package, shared by every engine's
// dialect.
#include "db/dialect.h"

#include "platform/text.h"

namespace korvex::db {
namespace {

// A call whose arguments are the field variables of the same names.
PackageCall Call(std::string procedure, std::vector<std::string> parameters) {
  // Every procedure name gets the package prefix here, so callers pass the bare name:
  // Call("menu_insert", {"menu_id"}) gives pck_report.menu_insert with the one argument pair
  // "menu_id" and ":menu_id". Arguments keep the order of the list.
  PackageCall call{"pck_report." + std::move(procedure), {}};
  for (std::string& parameter : parameters) {
    // The variable text has to be built before the next line moves the parameter's string away.
    std::string variable = ":" + parameter;
    call.arguments.emplace_back(std::move(parameter), std::move(variable));
  }
  return call;
}

// Insert and update share one argument list, so a field added here reaches both procedures. The
// flag adds is_read_only at the end, which only the insert call asks for.
PackageCall FormCall(std::string procedure, bool with_read_only) {
  std::vector<std::string> parameters = {
      "dfm_id",         "title",   "dfm",         "pre_script",  "post_script",
      "note",           "is_show", "short_title", "report_icon", "report_type",
      "excel_template", "login",   "report_date", "is_log"};
  if (with_read_only)
    parameters.emplace_back("is_read_only");
  return Call(std::move(procedure), std::move(parameters));
}

// is_centralized cannot go through the list given to Call, because its value is an expression and
// not the bare variable of the same name. It is therefore appended afterwards, and only for the
// insert.
PackageCall VariablesCall(std::string procedure, bool with_centralized) {
  PackageCall call = Call(std::move(procedure),
                          {"variable_id", "sql_text", "var_title", "var_type", "var_field_list",
                           "var_field", "is_visible", "var_variants_type", "default_value"});
  // A variable of an archive that does not say is no centralized one.
  if (with_centralized)
    call.arguments.emplace_back("is_centralized", "coalesce(:is_centralized, 0)");
  return call;
}

// The package's insert and update calls of a dataset (an empty procedure where it has none).
std::pair<PackageCall, PackageCall> ReportPackageCalls(ReportDataSet dataset) {
  // There is no default label: each case returns its own pair, insert first and update second, and
  // a value that matches none falls through to the empty pair at the end.
  switch (dataset) {
    case ReportDataSet::Menu:
      return {Call("menu_insert", {"menu_id", "menu_name"}),
              Call("menu_update", {"menu_id", "menu_name"})};
    case ReportDataSet::Folder:
      return {Call("folder_insert", {"folder_id", "menu_id", "folder_name"}),
              Call("folder_update", {"folder_id", "menu_id", "folder_name"})};
    case ReportDataSet::Form:
      return {FormCall("form_insert", true), FormCall("form_update", false)};
    case ReportDataSet::Report:
      return {Call("report_insert", {"report_id", "menu_caption", "dfm_id"}),
              Call("report_update", {"report_id", "menu_caption", "dfm_id"})};
    case ReportDataSet::Pipeline:
      // The two lists differ on purpose of the calls: report_id is passed only on insert, while
      // pipeline_order and pipeline_type are passed only on update.
      return {Call("pipeline_insert",
                   {"pipeline_id", "sql_text", "pipeline_name", "report_id", "master_pipeline_id"}),
              Call("pipeline_update", {"pipeline_id", "sql_text", "pipeline_name", "pipeline_order",
                                       "pipeline_type", "master_pipeline_id"})};
    case ReportDataSet::Variables:
      return {VariablesCall("variables_insert", true), VariablesCall("variables_update", false)};
    case ReportDataSet::Links:
      // The folder a link points to is its destination folder; a link is never changed.
      return {Call("dfm_link_insert", {"folder_id", "dfm_id"}), {}};
    case ReportDataSet::QueryVariable:
      // The report is named only on insert; the update passes variable_id without report_id.
      return {
          Call("query_variables_insert", {"variable_id", "report_id", "caption", "variable_order"}),
          Call("query_variables_update", {"variable_id", "caption", "variable_order"})};
    case ReportDataSet::ReportAccess:
      return {Call("report_access_insert", {"role_mask", "dfm_id", "rm_dfm_access_id"}),
              Call("report_access_update", {"role_mask", "dfm_id", "rm_dfm_access_id"})};
    case ReportDataSet::FolderAccess:
      return {Call("folder_access_insert", {"role_mask", "folder_id", "rm_folder_access_id"}),
              Call("folder_access_update", {"role_mask", "folder_id", "rm_folder_access_id"})};
  }
  return {};
}

// Builds the query that fills a dataset. Menu, Folder and Variables read their whole table; the
// others are narrowed to one form and need the variable dfm_id bound. Table names go through
// tables(), so a resolved name replaces the plain one.
std::string Select(ReportDataSet dataset, const ReportTables& tables) {
  switch (dataset) {
    case ReportDataSet::Menu:
      return "select t.* from " + tables("rm_menu") + " t";
    case ReportDataSet::Folder:
      return "select t.* from " + tables("rm_folder") + " t";
    case ReportDataSet::Form:
      // user_name is not read from the table: it is a null column, cast so that it has a text type
      // in the result.
      return "select t.*, cast(null as varchar(200)) as user_name\n"
             "  from " +
             tables("rm_dfm") +
             " t\n"
             " where t.dfm_id = :dfm_id";
    case ReportDataSet::Report:
      return "select t.* from " + tables("rm_report") + " t where t.dfm_id = :dfm_id";
    // The form is reached through the pipeline's report. The added column joins both ids into one
    // text: report 12 with pipeline 3 gives 12_3, and the underscore keeps it apart from report 1
    // with pipeline 23, which gives 1_23.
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
    // Form 5, report 12 and variable 3 give the combined id 5_12_3. pipeline_id is a typed null
    // column here, as user_name is for the form.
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
    // The subquery finds the folders the form is linked to. Unlike a join, it returns an access
    // row once even if the same folder is linked twice.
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

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. These are the plain names that the queries here look up; a new table used in a query
// belongs in this list too.
const std::vector<std::string>& ReportTables::Names() {
  static const std::vector<std::string> names = {
      "rm_menu",       "rm_folder",       "rm_dfm",         "rm_report",
      "rm_pipeline",   "rm_variables",    "rmfolder_rmdfm", "rm_query_variables",
      "rm_dfm_access", "rm_folder_access"};
  return names;
}

// Appends without looking for an earlier entry. The lookup stops at the first match, so resolving
// the same plain name twice leaves the first result in force.
void ReportTables::Resolve(std::string_view plain, std::string qualified) {
  resolved_.emplace_back(std::string(plain), std::move(qualified));
}

// A name with no entry comes back unchanged, so the queries also work with nothing resolved. The
// result is put into the SQL text as it is, so a qualified name must already carry any quoting it
// needs.
std::string ReportTables::operator()(std::string_view plain) const {
  for (const auto& [name, qualified] : resolved_) {
    if (SameText(name, plain))
      return qualified;
  }
  return std::string(plain);
}

// The order of the result is select, insert, update. The dialect is also handed the empty update
// call of Links, so its PackageCallStatement has to accept a call without a procedure.
DataSetStatements ReportDataSetStatements(const Dialect& dialect, ReportDataSet dataset,
                                          const ReportTables& tables) {
  const auto [insert, update] = ReportPackageCalls(dataset);
  return {Select(dataset, tables), dialect.PackageCallStatement(insert),
          dialect.PackageCallStatement(update)};
}

// The bound variable takes the argument's name, so the caller must supply i_dfm_id here, not the
// dfm_id used by the queries.
PackageCall ReportDeleteCall() {
  return Call("form_delete_all", {"i_dfm_id"});
}

PackageCall ReportAfterLoadCall() {
  return Call("clear_empty_blob", {});
}

// Needs the variable pipeline_id bound; an id that is not in the table gives no rows.
std::string ReportOfPipelineSelect(const ReportTables& tables) {
  return "select report_id from " + tables("rm_pipeline") + " where pipeline_id = :pipeline_id";
}

}  // namespace korvex::db
