// The report archive statements without a server: how each dialect words the package's calls
// (Oracle has no server here to catch a broken block), and that every table of a select is named
// as the logon resolved it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/dialect.h"
#include "db/oracle/oracle_dialect.h"
#include "db/postgres/postgres_dialect.h"

namespace korvex::db {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// PostgreSQL gets a call with named arguments, Oracle an anonymous block with positional ones
// whose lines end in a lone CR. By position the order of the variables matters: two swapped names
// would still run but hand the values to the wrong parameters.
TEST(ReportStatements, EachDialectWordsThePackageCallsInItsSyntax) {
  PostgresDialect postgres;
  OracleDialect oracle;
  // No table is resolved here, so names stay as they are, which the last check of this file
  // confirms.
  const ReportTables plain;
  struct Case {
    // A reference, so the dialects must be declared before the table and outlive it.
    const Dialect& dialect;
    std::string statement;
    std::string expected;
  };
  // An empty statement is how a missing package call is told, as for the update of Links. In the
  // Variables insert a null is_centralized is sent as 0 by coalesce, while the other values go as
  // they are bound.
  const std::vector<Case> cases = {
      {postgres, postgres.PackageCallStatement(ReportDeleteCall()),
       "call pck_report.form_delete_all(i_dfm_id => :i_dfm_id)"},
      {oracle, oracle.PackageCallStatement(ReportDeleteCall()),
       "begin\r  pck_report.form_delete_all(:i_dfm_id);\rend;"},
      {postgres, postgres.PackageCallStatement(ReportAfterLoadCall()),
       "call pck_report.clear_empty_blob()"},
      {oracle, oracle.PackageCallStatement(ReportAfterLoadCall()),
       "begin\r  pck_report.clear_empty_blob();\rend;"},
      {postgres, ReportDataSetStatements(postgres, ReportDataSet::Menu, plain).insert,
       "call pck_report.menu_insert(menu_id => :menu_id, menu_name => :menu_name)"},
      {oracle, ReportDataSetStatements(oracle, ReportDataSet::Folder, plain).update,
       "begin\r  pck_report.folder_update(:folder_id, :menu_id, :folder_name);\rend;"},
      {postgres, ReportDataSetStatements(postgres, ReportDataSet::Links, plain).insert,
       "call pck_report.dfm_link_insert(folder_id => :folder_id, dfm_id => :dfm_id)"},
      // The package has no call that changes a link.
      {oracle, ReportDataSetStatements(oracle, ReportDataSet::Links, plain).update, ""},
      {oracle, ReportDataSetStatements(oracle, ReportDataSet::Variables, plain).insert,
       "begin\r  pck_report.variables_insert(:variable_id, :sql_text, :var_title, :var_type, "
       ":var_field_list, :var_field, :is_visible, :var_variants_type, :default_value, "
       "coalesce(:is_centralized, 0));\rend;"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.statement, c.expected) << c.dialect.EngineName();

  // The closing bracket in the expected piece proves that is_read_only is the last argument of the
  // insert. The update must leave it out.
  const std::string form_insert =
      ReportDataSetStatements(postgres, ReportDataSet::Form, plain).insert;
  EXPECT_THAT(form_insert, HasSubstr("is_log => :is_log, is_read_only => :is_read_only)"));
  EXPECT_THAT(ReportDataSetStatements(postgres, ReportDataSet::Form, plain).update,
              Not(HasSubstr("is_read_only")));
}

// The names are resolved once and passed to each statement builder, so a select must not spell a
// table by itself.
TEST(ReportStatements, SelectsNameTheTablesAsTheLogonResolvedThem) {
  ReportTables tables;
  // The loop covers the whole list of known names, so a table added to Names gets its prefix here
  // without a change to the test.
  for (const std::string& table : ReportTables::Names())
    tables.Resolve(table, "product." + table);
  PostgresDialect postgres;
  // Where a select reads two tables both are listed, because a prefix missing on the second one
  // would otherwise go unnoticed.
  const std::vector<std::pair<ReportDataSet, std::vector<std::string>>> cases = {
      {ReportDataSet::Menu, {"product.rm_menu"}},
      {ReportDataSet::Form, {"product.rm_dfm"}},
      {ReportDataSet::Pipeline, {"product.rm_pipeline", "product.rm_report"}},
      {ReportDataSet::QueryVariable, {"product.rm_query_variables", "product.rm_report"}},
      {ReportDataSet::FolderAccess, {"product.rm_folder_access", "product.rmfolder_rmdfm"}},
  };
  for (const auto& [dataset, names] : cases) {
    const std::string select = ReportDataSetStatements(postgres, dataset, tables).select;
    for (const std::string& name : names)
      EXPECT_THAT(select, HasSubstr(name));
  }
  // This statement is built by a function of its own, outside the data sets, so it is compared in
  // full.
  EXPECT_EQ(ReportOfPipelineSelect(tables),
            "select report_id from product.rm_pipeline where pipeline_id = :pipeline_id");
  // A name that was not resolved comes back unchanged.
  EXPECT_EQ(ReportTables()("rm_dfm"), "rm_dfm");
}

}  // namespace
}  // namespace korvex::db
