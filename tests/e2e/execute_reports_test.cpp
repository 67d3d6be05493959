// Unattended runs of patches that carry report archives: the reports land in the product's report
// tables with the run's commit, and a save the database refuses fails the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Judges the run from both sides: the exit status and run log show what the installer reports,
// while queries through the admin connection show what the tables really hold.
TEST(ExecuteReportsTest, AReportArchiveInstallsWithThePatch) {
  ProductSetup product("1.0.0.4", true);
  std::string installer = product.BuildInstaller("e2e_reports");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});

  // Nothing below means anything after a failed run, so this check ends the test and prints the
  // installer's own output.
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.5");
  TestDatabase& database = product.Database();
  // The icon is read as hex and the date through to_char, so the expected text does not depend on
  // the server's output settings for bytea and dates. A std::nullopt stands for SQL NULL: RPT2
  // brings no body, icon or date. The order by is needed because the rows are compared in
  // sequence.
  EXPECT_EQ(database.AdminRows("select dfm_id, title, dfm, encode(report_icon, 'hex'), login,"
                               " to_char(report_date, 'dd.mm.yyyy hh24:mi:ss'), is_read_only"
                               " from rm_dfm order by dfm_id"),
            (std::vector<db::Row>{
                {"RPT1", "Продажі за місяць",
                 "object frmSales: TfrmReport\r\n  Caption = 'Продажі'\r\nend\r\n",
                 "89504e470d0a1a0a0000000d49484452", "admin", "20.12.2024 10:15:00", "0"},
                {"RPT2", "Залишки", std::nullopt, std::nullopt, "buh", std::nullopt, "1"}}));
  // The select * ties the expectation to the table's column count and order as well, so a column
  // added to rm_folder must be added here.
  EXPECT_EQ(database.AdminRows("select * from rm_folder"),
            (std::vector<db::Row>{{"F1", "M1", "Продажі"}}));
  // REP1 is not a slip for RPT1: the pipeline and variable rows hang on a report id of their own,
  // apart from the dfm_id of rm_dfm.
  EXPECT_EQ(database.AdminRows("select pipeline_id, sql_text, report_id from rm_pipeline"),
            (std::vector<db::Row>{{"P1", "select customer_id, name from e2e_customer", "REP1"}}));
  EXPECT_EQ(database.AdminRows("select * from rm_query_variables"),
            (std::vector<db::Row>{{"REP1", "V1", "Місяць", "1"}}));
  // RPT1 is filed in the folder it brought, RPT2 by its own link.
  EXPECT_EQ(database.AdminRows("select folder_id, dfm_id from rmfolder_rmdfm order by dfm_id"),
            (std::vector<db::Row>{{"F1", "RPT1"}, {"F1", "RPT2"}}));
  // AdminValue hands back text, so a count is compared with "1" and not with a number.
  EXPECT_EQ(database.AdminValue("select count(*) from rm_dfm_access where dfm_id = 'RPT1'"), "1");
  // The 2 counts RPT1 and RPT2; the line end in the expected text makes sure nothing follows on
  // that line.
  EXPECT_THAT(RunLogEntry(log, "UPD1.0.0.5.txt"), HasSubstr("Експортовано 2 звіти\r\n"));
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

TEST(ExecuteReportsTest, TheNextPatchReplacesAReportAsAWhole) {
  ProductSetup product("1.0.0.4", true);
  ProgramResult first = product.Run(product.BuildInstaller("e2e_reports"),
                                    {"-execute", product.Folder().File("first-log.zip")});
  // Without the first patch's rows there would be nothing to replace, so the test stops here if
  // that run failed.
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  ProgramResult second = product.Run(product.BuildInstaller("e2e_reports_changed"),
                                     {"-execute", product.Folder().File("second-log.zip")});
  ASSERT_EQ(second.status, 0) << second.out << second.err;

  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.6");
  TestDatabase& database = product.Database();
  // What the new version of RPT1 does not bring is gone with the old one; RPT2 stays as it was.
  EXPECT_EQ(database.AdminRows("select dfm_id, title, dfm, short_title from rm_dfm order by 1"),
            (std::vector<db::Row>{{"RPT1", "Продажі за квартал", std::nullopt, "Квартал"},
                                  {"RPT2", "Залишки", std::nullopt, "Залишки"}}));
  // The report keeps its id REP1 but P1 is gone and only P2 is left, so old pipelines are removed
  // and not added to.
  EXPECT_EQ(database.AdminRows("select report_id, pipeline_id, pipeline_name from rm_pipeline"),
            (std::vector<db::Row>{{"REP1", "P2", "Квартали"}}));
  EXPECT_EQ(database.AdminRows("select folder_name from rm_folder"),
            (std::vector<db::Row>{{"Продажі і повернення"}}));
  // The first patch left one variable and one access row, as the test above shows, so zero here
  // proves a deletion.
  EXPECT_EQ(database.AdminValue("select count(*) from rm_query_variables"), "0");
  EXPECT_EQ(database.AdminValue("select count(*) from rm_dfm_access"), "0");
  EXPECT_EQ(database.AdminRows("select folder_id, dfm_id from rmfolder_rmdfm order by dfm_id"),
            (std::vector<db::Row>{{"F1", "RPT1"}, {"F1", "RPT2"}}));
}

TEST(ExecuteReportsTest, ARefusedSaveFailsTheRunAndKeepsNothingOfTheFolder) {
  ProductSetup product("1.0.0.4", true);
  std::string installer = product.BuildInstaller("e2e_reports_failing");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});

  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm("QRT-0002. Помилка збереження в базу даних.")));
  // The log heads an error with the item's name inside an SQL comment, folder and item joined by a
  // backslash. Matching both lines as one string proves that the message stands right under the
  // item it belongs to.
  const std::string errant = RunLogEntry(log, "ErrantScripts.txt");
  EXPECT_THAT(errant, HasSubstr("/* UPD1.0.0.5\\020_broken.rbz */\r\n"
                                "QRT-0002. Помилка збереження в базу даних.\r\n"));
  // This wording is PostgreSQL's own, so the log must carry the server's reason besides the
  // product's message.
  EXPECT_THAT(errant, HasSubstr("violates foreign key constraint"));
  // The failed save rolled back the folder's script too, and the run committed nothing after it.
  EXPECT_FALSE(product.HasTable("e2e_customer"));
  EXPECT_EQ(product.Database().AdminValue("select count(*) from rm_dfm"), "0");
  EXPECT_EQ(product.Database().AdminValue("select count(*) from rm_report"), "0");
}

}  // namespace
}  // namespace korvex::test
