// RBZ items: report archives loaded into the product's report tables through its report package,
// left uncommitted for the run to decide.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/archive_damage.h"
#include "../support/temp_folder.h"
#include "engine/report_loading.h"
#include "platform/text.h"
#include "report_archive_fixture.h"
#include "shared/interfaces.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Builds report archives, loads them as items and compares the report tables, the script's log and
// errors and the dialogs shown with expected values. TwoReports is the full archive that several
// tests share, while the others assemble small ones for a single rule. Failures take two paths: a
// save the loader cannot finish is shown, recorded and answered with false, whereas a malformed
// archive or a failure between saves leaves as an exception. Tests of the second path commit a
// first load and roll back afterwards, to check that the stored reports did not change.
const std::string kFormText = "object frmSales: TfrmReport\r\n  Caption = 'Продажі'\r\nend\r\n";
// 19 characters repeated 30 times give 570, which take 1020 bytes in UTF-8.
const std::string kNote = RepeatText("Примітка до звіту. ", 30);  // longer than 400 characters

// Two reports. RPT1 brings its menu, a folder written in lower case, a form with CLOB and BLOB
// files, a report with a pipeline, a variable, its own link, a report variable and an access row.
// RPT2 brings no link (it is filed in its folder), a report variable without REPORT_ID (taken
// from its pipeline) and two access rows (only the first is added).
ReportArchive TwoReports() {
  // Several entries carry a conversion that the first test reads back: DFM.txt is windows-1251
  // while NOTE.txt is UTF-8, EXCEL_TEMPLATE.txt is empty, and RPT1 gives USER_NAME without LOGIN
  // while RPT2 gives both. REPORT_ID_PIPELINE_ID joins two keys, so REP1_P1 stands for report REP1
  // and pipeline P1. A value changed here has to change in the expectations of the tests that load
  // this archive too.
  ReportArchive archive;
  archive.Info({"RPT1", "RPT2"})
      .Record("RPT1", {{"DFM_ID", "RPT1"},
                       {"TITLE", "Продажі за місяць"},
                       {"IS_SHOW", "1"},
                       {"SHORT_TITLE", "Продажі"},
                       {"REPORT_TYPE", "2"},
                       {"REPORT_DATE", "20.12.2024 10:15:00"},
                       {"IS_LOG", "0"},
                       {"USER_NAME", "admin"},
                       {"NOT_A_FIELD", "ignored"}})
      .File("RPT1\\DFM.txt", Utf8ToCp1251(kFormText))
      .File("RPT1\\PRE_SCRIPT.txt", "begin end.")
      .File("RPT1\\NOTE.txt", kNote)
      .File("RPT1\\REPORT_ICON.txt", AllBytes())
      .File("RPT1\\EXCEL_TEMPLATE.txt", "")
      .Record("RPT1\\Menu\\M1", {{"MENU_ID", "M1"}, {"MENU_NAME", "Звіти"}})
      .Record("RPT1\\Folder\\f1",
              {{"FOLDER_ID", "F1"}, {"MENU_ID", "M1"}, {"FOLDER_NAME", "Продажі"}})
      .Record("RPT1\\Reports\\REP1",
              {{"REPORT_ID", "REP1"}, {"MENU_CAPTION", "Продажі"}, {"DFM_ID", "RPT1"}})
      .Record("RPT1\\Pipelines\\REP1_P1", {{"REPORT_ID_PIPELINE_ID", "REP1_P1"},
                                           {"PIPELINE_NAME", "Рядки"},
                                           {"REPORT_ID", "REP1"},
                                           {"PIPELINE_ORDER", "1"}})
      .File("RPT1\\Pipelines\\REP1_P1\\SQL_TEXT.txt", "select * from sales")
      .Record("RPT1\\Variables\\V1", {{"VARIABLE_ID", "V1"},
                                      {"VAR_TITLE", "Місяць"},
                                      {"VAR_TYPE", "1"},
                                      {"VAR_FIELD", "MONTH"},
                                      {"IS_VISIBLE", "1"},
                                      {"DEFAULT_VALUE", "12"}})
      .File("RPT1\\Variables\\V1\\SQL_TEXT.txt", "select 12")
      .File("RPT1\\Variables\\V1\\VAR_FIELD_LIST.txt", "MONTH;YEAR")
      .Record("RPT1\\Links\\L7", {{"RMFOLDER_RMDFM_ID", "L7"},
                                  {"FOLDER_ID", "F1"},
                                  {"DFM_ID", "RPT1"},
                                  {"MENU_ORDER", "5"}})
      .Record("RPT1\\Query-Variables\\RPT1_REP1_V1", {{"DFM_REPORT_VARIABLES_ID", "RPT1_REP1_V1"},
                                                      {"VARIABLE_ID", "V1"},
                                                      {"REPORT_ID", "REP1"},
                                                      {"CAPTION", "Місяць звіту"},
                                                      {"VARIABLE_ORDER", "1"}})
      .Record("RPT1\\Access\\RPT1",
              {{"RM_DFM_ACCESS_ID", "ACC1"}, {"DFM_ID", "RPT1"}, {"ROLE_MASK", "7"}})
      .Record("RPT2", {{"DFM_ID", "RPT2"},
                       {"TITLE", "Залишки"},
                       {"SHORT_TITLE", "Залишки"},
                       {"LOGIN", "buh"},
                       {"USER_NAME", "admin"},
                       {"IS_READ_ONLY", "1"}})
      .Record("RPT2\\Folder\\F2",
              {{"FOLDER_ID", "F2"}, {"MENU_ID", "M1"}, {"FOLDER_NAME", "Склад"}})
      .Record("RPT2\\Reports\\REP2",
              {{"REPORT_ID", "REP2"}, {"MENU_CAPTION", "Залишки"}, {"DFM_ID", "RPT2"}})
      .Record("RPT2\\Pipelines\\REP2_P2", {{"REPORT_ID_PIPELINE_ID", "REP2_P2"},
                                           {"PIPELINE_NAME", "Склади"},
                                           {"REPORT_ID", "REP2"}})
      .Record("RPT2\\Variables\\V2",
              {{"VARIABLE_ID", "V2"}, {"VAR_TITLE", "Склад"}, {"IS_CENTRALIZED", "1"}})
      .Record("RPT2\\Query-Variables\\RPT2_REP2_V2", {{"DFM_REPORT_VARIABLES_ID", "RPT2_REP2_V2"},
                                                      {"VARIABLE_ID", "V2"},
                                                      {"PIPELINE_ID", "P2"},
                                                      {"CAPTION", "Склад"},
                                                      {"VARIABLE_ORDER", "2"}})
      .Record("RPT2\\Access\\A1", {{"DFM_ID", "RPT2"}, {"ROLE_MASK", "3"}})
      .Record("RPT2\\Access\\A2", {{"DFM_ID", "RPT2"}, {"ROLE_MASK", "9"}});
  return archive;
}

// The order of the columns is the order of the values in the expected rows. The icon is read as
// hex so that binary data compares as text with Hex(), whose digits are lower case like the
// server's, and to_char fixes the date's format whatever the session's date style is.
constexpr const char* kFormColumns =
    "select dfm_id, title, dfm, pre_script, post_script, note, is_show, short_title,"
    " encode(report_icon, 'hex'), report_type, excel_template, login,"
    " to_char(report_date, 'yyyy-mm-dd hh24:mi:ss'), is_log, is_read_only"
    " from rm_dfm order by dfm_id";

// Compares whole rows, nulls included, so a field that lands in the wrong column or gets an
// unexpected default fails the test.
TEST_F(ReportArchiveTest, TwoReportsLandInTheReportTablesFieldByField) {
  EXPECT_TRUE(RunArchive(TwoReports().Bytes()));
  EXPECT_THAT(Script().Errors, IsEmpty());
  EXPECT_THAT(Script().Log, ElementsAre("Експортовано 2 звіти\r\n"));

  EXPECT_EQ(Committed("select * from rm_menu"), (std::vector<db::Row>{{"M1", "Звіти"}}));
  // F2 belongs to menu M1, which RPT1 alone brings, so the rows of one report may refer to those
  // of another. The folder written as f1 is stored as F1.
  EXPECT_EQ(Committed("select * from rm_folder order by folder_id"),
            (std::vector<db::Row>{{"F1", "M1", "Продажі"}, {"F2", "M1", "Склад"}}));
  const std::vector<db::Row> forms = Committed(kFormColumns);
  ASSERT_EQ(forms.size(), 2u);
  // The windows-1251 form text comes back equal to its UTF-8 constant and the empty template as
  // null. With no LOGIN given, the login is taken from USER_NAME, and the missing IS_READ_ONLY
  // becomes 0.
  EXPECT_EQ(forms[0], (db::Row{"RPT1", "Продажі за місяць", kFormText, "begin end.", std::nullopt,
                               kNote, "1", "Продажі", Hex(AllBytes()), "2", std::nullopt, "admin",
                               "2024-12-20 10:15:00", "0", "0"}));
  // RPT2 has both LOGIN and USER_NAME, and LOGIN wins. The flags it leaves out, IS_SHOW and
  // IS_LOG, stay null, unlike a missing IS_READ_ONLY.
  EXPECT_EQ(forms[1], (db::Row{"RPT2", "Залишки", std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, "Залишки", std::nullopt, std::nullopt,
                               std::nullopt, "buh", std::nullopt, std::nullopt, "1"}));
  EXPECT_EQ(Committed("select * from rm_report order by report_id"),
            (std::vector<db::Row>{{"REP1", "Продажі", "RPT1"}, {"REP2", "Залишки", "RPT2"}}));
  // The package's insert takes no order or type.
  EXPECT_EQ(
      Committed("select * from rm_pipeline order by pipeline_id"),
      (std::vector<db::Row>{
          {"P1", "select * from sales", "Рядки", "REP1", std::nullopt, std::nullopt, std::nullopt},
          {"P2", std::nullopt, "Склади", "REP2", std::nullopt, std::nullopt, std::nullopt}}));
  // A new variable without IS_CENTRALIZED is stored with 0, as V1 shows, while V2 keeps its 1.
  // Other fields that the record leaves out stay null.
  EXPECT_EQ(Committed("select * from rm_variables order by variable_id"),
            (std::vector<db::Row>{{"V1", "select 12", "Місяць", "1", "MONTH;YEAR", "MONTH", "1",
                                   std::nullopt, "12", "0"},
                                  {"V2", std::nullopt, "Склад", std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt, std::nullopt, "1"}}));
  // RPT1's link asks for MENU_ORDER 5 but is stored with 1, the same as the link made for RPT2
  // from its folder.
  EXPECT_EQ(Committed("select folder_id, dfm_id, menu_order from rmfolder_rmdfm order by dfm_id"),
            (std::vector<db::Row>{{"F1", "RPT1", "1"}, {"F2", "RPT2", "1"}}));
  // RPT2's row names pipeline P2 and no report. REP2 is found through that pipeline, so pipelines
  // have to be in place before the report variables are saved.
  EXPECT_EQ(
      Committed("select * from rm_query_variables order by report_id"),
      (std::vector<db::Row>{{"REP1", "V1", "Місяць звіту", "1"}, {"REP2", "V2", "Склад", "2"}}));
  // RPT1's row keeps its given id ACC1. RPT2's rows bring none, so an id is generated, and the
  // expression has to match the whole of it: exactly 12 digits or capital letters. Two rows in
  // total show that A2, with mask 9, was dropped.
  const std::vector<db::Row> access = Committed("select * from rm_dfm_access order by dfm_id");
  ASSERT_EQ(access.size(), 2u);
  EXPECT_EQ(access[0], (db::Row{"ACC1", "RPT1", "7"}));
  EXPECT_THAT(*access[1][0], MatchesRegex("[0-9A-Z]{12}"));
  EXPECT_EQ(access[1][1], "RPT2");
  EXPECT_EQ(access[1][2], "3");
  EXPECT_THAT(dialogs_->shown, IsEmpty());
}

// The second archive leaves out what the first had given RPT1 (form text, note, variables, link,
// access row) and renames its pipeline from P1 to P9. Merging the two loads would leave old values
// behind, and replacing too much would touch RPT2.
TEST_F(ReportArchiveTest, ASecondLoadReplacesTheReportAsAWhole) {
  ASSERT_TRUE(RunArchive(TwoReports().Bytes()));
  // Makes the first load the stored state, so that the second one meets existing rows.
  Session().Commit();

  ReportArchive changed;
  changed.Info({"RPT1"})
      .Record("RPT1", {{"DFM_ID", "RPT1"}, {"TITLE", "Продажі за квартал"}, {"LOGIN", "admin"}})
      .Record("RPT1\\Menu\\M1", {{"MENU_ID", "M1"}, {"MENU_NAME", "Усі звіти"}})
      .Record("RPT1\\Folder\\F1",
              {{"FOLDER_ID", "F1"}, {"MENU_ID", "M1"}, {"FOLDER_NAME", "Продажі"}})
      .Record("RPT1\\Reports\\REP1",
              {{"REPORT_ID", "REP1"}, {"MENU_CAPTION", "Квартал"}, {"DFM_ID", "RPT1"}})
      .Record("RPT1\\Pipelines\\REP1_P9", {{"REPORT_ID_PIPELINE_ID", "REP1_P9"},
                                           {"PIPELINE_NAME", "Нові рядки"},
                                           {"REPORT_ID", "REP1"}});
  EXPECT_TRUE(RunArchive(changed.Bytes()));
  EXPECT_THAT(Script().Errors, IsEmpty());

  // A menu is not owned by one report: M1 is renamed in place, so there is still one row and F2
  // still has its menu.
  EXPECT_EQ(Committed("select * from rm_menu"), (std::vector<db::Row>{{"M1", "Усі звіти"}}));
  // Title, form text and note come from the new archive alone, so the ones it omits are null
  // again. RPT2 is not in the new Info.txt and keeps its row.
  EXPECT_EQ(Committed("select dfm_id, title, dfm, note, is_read_only from rm_dfm order by dfm_id"),
            (std::vector<db::Row>{{"RPT1", "Продажі за квартал", std::nullopt, std::nullopt, "0"},
                                  {"RPT2", "Залишки", std::nullopt, std::nullopt, "1"}}));
  EXPECT_EQ(
      Committed("select report_id, pipeline_id, pipeline_name from rm_pipeline order by 1, 2"),
      (std::vector<db::Row>{{"REP1", "P9", "Нові рядки"}, {"REP2", "P2", "Склади"}}));
  // RPT1's old link, report variable and access row went with it; the folder files it again.
  EXPECT_EQ(Committed("select folder_id, dfm_id from rmfolder_rmdfm order by dfm_id"),
            (std::vector<db::Row>{{"F1", "RPT1"}, {"F2", "RPT2"}}));
  EXPECT_EQ(Committed("select report_id from rm_query_variables"),
            (std::vector<db::Row>{{"REP2"}}));
  EXPECT_EQ(Committed("select dfm_id from rm_dfm_access order by 1"),
            (std::vector<db::Row>{{"RPT2"}}));
}

// The server compares these keys by case, so looking for m1 as the folder spells it would miss the
// stored M1 and the loader would take an existing record for a new one.
TEST_F(ReportArchiveTest, ARecordFolderInLowerCaseFindsTheRowStoredInUpperCase) {
  ExecAndCommit("insert into rm_menu values ('M1', 'Старе меню')");
  ExecAndCommit(
      "insert into rm_variables (variable_id, var_title, is_centralized)"
      " values ('V1', 'Стара', 1)");
  ReportArchive archive;
  archive.Info({"rpt1"})
      .Record("rpt1", {{"DFM_ID", "RPT1"}, {"TITLE", "Звіт"}})
      .Record("rpt1\\menu\\m1", {{"MENU_ID", "M1"}, {"MENU_NAME", "Нове меню"}})
      .Record("rpt1\\variables\\v1", {{"VARIABLE_ID", "V1"}, {"VAR_TITLE", "Нова"}});
  EXPECT_TRUE(RunArchive(archive.Bytes()));
  EXPECT_THAT(Script().Errors, IsEmpty());
  // A single row with the new name shows that the stored menu was updated, with no second one
  // added.
  EXPECT_EQ(Committed("select * from rm_menu"), (std::vector<db::Row>{{"M1", "Нове меню"}}));
  // The update call keeps what it is not given.
  EXPECT_EQ(Committed("select variable_id, var_title, is_centralized from rm_variables"),
            (std::vector<db::Row>{{"V1", "Нова", "1"}}));
}

// Lengths count characters, not the bytes of their UTF-8 form.
TEST_F(ReportArchiveTest, AValueAsLongAsItsFieldFitsInCyrillicToo) {
  // Each letter takes two bytes in UTF-8, so the title is 200 characters but 400 bytes. TITLE
  // allows 200, and a check that counted bytes would refuse it.
  const std::string title = RepeatText("Ї", 200);
  ReportArchive archive;
  archive.Info({"RPT1"}).Record("RPT1", {{"DFM_ID", "RPT1"}, {"TITLE", title}});
  EXPECT_TRUE(RunArchive(archive.Bytes()));
  EXPECT_EQ(Committed("select title from rm_dfm"), (std::vector<db::Row>{{title}}));
}

// The report tables are named as the logon found them: a script that empties the search path or
// shadows a table with a temporary one cannot send the report elsewhere.
TEST_F(ReportArchiveTest, AScriptsSearchPathDoesNotRedirectTheLoad) {
  // PostgreSQL looks in the temporary schema first, so from here on a bare rm_menu means this
  // table and hides the real one.
  Session().Execute("create temporary table rm_menu (menu_id varchar(12), menu_name varchar(200))");
  // The id matches the archive's menu: a lookup that read this table could take M1 for an existing
  // row, and the real table would stay empty.
  Session().Execute("insert into rm_menu values ('M1', 'Тимчасове')");
  // The last argument, false, makes the setting last for the session instead of ending with the
  // transaction.
  Session().Execute("select set_config('search_path', '', false)");
  ReportArchive archive;
  // The records reach several tables, and the report variable gives a pipeline but no report, so
  // the lookup of its report in rm_pipeline has to find the right table as well.
  archive.Info({"RPT1"})
      .Record("RPT1", {{"DFM_ID", "RPT1"}, {"TITLE", "Звіт"}})
      .Record("RPT1\\Menu\\M1", {{"MENU_ID", "M1"}, {"MENU_NAME", "Звіти"}})
      .Record("RPT1\\Reports\\REP1", {{"REPORT_ID", "REP1"}, {"DFM_ID", "RPT1"}})
      .Record("RPT1\\Pipelines\\REP1_P1",
              {{"REPORT_ID_PIPELINE_ID", "REP1_P1"}, {"REPORT_ID", "REP1"}})
      .Record("RPT1\\Query-Variables\\RPT1_REP1_V1", {{"DFM_REPORT_VARIABLES_ID", "RPT1_REP1_V1"},
                                                      {"VARIABLE_ID", "V1"},
                                                      {"PIPELINE_ID", "P1"}})
      .Record("RPT1\\Variables\\V1", {{"VARIABLE_ID", "V1"}});
  EXPECT_TRUE(RunArchive(archive.Bytes()));
  EXPECT_THAT(Script().Errors, IsEmpty());
  EXPECT_THAT(dialogs_->shown, IsEmpty());
  // The schema is spelled out so that the check reads the real table whatever the search path
  // says.
  EXPECT_EQ(Committed("select * from public.rm_menu"), (std::vector<db::Row>{{"M1", "Звіти"}}));
  EXPECT_EQ(Committed("select report_id, variable_id from public.rm_query_variables"),
            (std::vector<db::Row>{{"REP1", "V1"}}));
}

// An Info.txt with no report sections is well formed: the item succeeds and logs a count of 0, in
// contrast to an archive that lacks the file, which is an error.
TEST_F(ReportArchiveTest, AnInfoFileWithoutReportsLoadsNothing) {
  EXPECT_TRUE(RunArchive(ReportArchive().File("Info.txt", "=2.1\r\n").Bytes()));
  EXPECT_THAT(Script().Log, ElementsAre("Експортовано 0 звіти\r\n"));
  EXPECT_EQ(Committed("select count(*) from rm_dfm"), (std::vector<db::Row>{{"0"}}));
}

// Entry names may differ from the usual ones in separator and in letter case (info.TXT, main.txt),
// and lines may end in a bare newline. The stored title is the one in main.txt, not the name given
// in the info file.
TEST_F(ReportArchiveTest, EntriesWrittenWithSlashesAndCp1251LoadTheSame) {
  const std::string archive =
      MakeZip({{"info.TXT", Utf8ToCp1251("=2.1\r\n[RPT1]\r\nНазва звіта=Звіт\r\n")},
               {"RPT1/main.txt", Utf8ToCp1251("DFM_ID=RPT1\nTITLE=Звіт для бухгалтерії\n")},
               {"RPT1/Reports/REP1/Main.txt", "REPORT_ID=REP1\nDFM_ID=RPT1\n"}});
  EXPECT_TRUE(RunArchive(archive));
  EXPECT_THAT(Script().Errors, IsEmpty());
  EXPECT_EQ(Committed("select dfm_id, title from rm_dfm"),
            (std::vector<db::Row>{{"RPT1", "Звіт для бухгалтерії"}}));
  EXPECT_EQ(Committed("select report_id from rm_report"), (std::vector<db::Row>{{"REP1"}}));
}

// The archive with the data of its entry `name` spoiled.
std::string Spoiled(const std::string& archive, const std::string& name) {
  // CorruptEntry works on a file, so the bytes go through a temporary one. The folder stays in
  // scope until the spoiled bytes are read back, and the caller's archive is not changed.
  test::TempFolder folder;
  const std::string path = folder.Write("reports.rbz", archive);
  test::CorruptEntry(path, name);
  return test::ReadFile(path);
}

// Nothing of a malformed archive may stay: the error ends the item and the run rolls back.
TEST_F(ReportArchiveTest, AMalformedArchiveEndsTheItemWithAClearError) {
  // The committed load is the state that must survive each case. Several of the archives reuse the
  // id RPT1, so anything they left behind would change or remove a row that is checked at the end
  // of the loop.
  ASSERT_TRUE(RunArchive(TwoReports().Bytes()));
  Session().Commit();
  // One character over the 200 that TITLE allows.
  const std::string long_title(201, 'x');
  // A case that gives three values gets the default start, the item's name and a colon. The last
  // two cases give their own, because their messages come from the archive reader and carry the
  // item's name inside.
  struct Case {
    const char* label;
    std::string archive;
    std::string message;
    // How the message begins: the item's name before the loader's own messages; an archive that
    // cannot be read is named by its item inside the reader's.
    std::string start = std::string(kItem) + ": ";
  };
  const std::string named = std::string(" архіву \"") + kItem + "\"";
  const std::vector<Case> cases = {
      {"no Info.txt", ReportArchive().Record("RPT1", {{"DFM_ID", "RPT1"}}).Bytes(),
       "немає файлу \"Info.txt\""},
      {"a report folder without Main.txt",
       ReportArchive().Info({"RPT1"}).File("RPT1\\DFM.txt", "object end").Bytes(),
       "немає файлу \"RPT1\\Main.txt\""},
      {"a value too long for its field",
       ReportArchive()
           .Info({"RPT1"})
           .Record("RPT1", {{"DFM_ID", "RPT1"}, {"TITLE", long_title}})
           .Bytes(),
       "запис \"RPT1\\\": Значення поля TITLE довше за 200 символів"},
      {"an entry with ..",
       ReportArchive()
           .Info({"RPT1"})
           .Record("RPT1", {{"DFM_ID", "RPT1"}})
           .File("RPT1\\..\\..\\x.txt", "x")
           .Bytes(),
       "недопустиму назву файлу \"RPT1\\..\\..\\x.txt\""},
      {"no ZIP at all", "PK but no archive", "(Not a zip archive)",
       std::string("Не вдалося відкрити архів \"") + kItem + "\""},
      {"a damaged entry", Spoiled(TwoReports().Bytes(), "Info.txt"), "(",
       "Пошкоджено файл \"Info.txt\"" + named},
  };
  // Reaching ADD_FAILURE means that the load returned, with true or false, where it had to throw.
  // That failure does not stop the test, so the remaining cases still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      RunArchive(c.archive);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message));
      EXPECT_THAT(error.what(), ::testing::StartsWith(c.start));
    }
    // The exception leaves the transaction open. Without the rollback the next case would start on
    // top of whatever this one had done.
    Session().Rollback();
    EXPECT_EQ(Committed("select dfm_id, title from rm_dfm order by 1"),
              (std::vector<db::Row>{{"RPT1", "Продажі за місяць"}, {"RPT2", "Залишки"}}));
  }
}

// A save that the server refuses is not thrown: RunArchive returns false after the dialog, the
// recorded error and a rollback of the whole transaction, not of the report alone.
TEST_F(ReportArchiveTest, AFailedSaveIsShownRolledBackAndRecordedAsTheItemsError) {
  // M0 is committed and M9 is not, so the menus read at the end tell how far the rollback went.
  ExecAndCommit("insert into rm_menu values ('M0', 'Committed before')");
  Session().Execute("insert into rm_menu values ('M9', 'Earlier work of the run')");
  ReportArchive archive;
  // The report refers to a form that does not exist, which breaks a foreign key. The form RPT1
  // itself is valid, so its absence at the end comes from the rollback.
  archive.Info({"RPT1"})
      .Record("RPT1", {{"DFM_ID", "RPT1"}, {"TITLE", "Звіт"}})
      .Record("RPT1\\Reports\\REP1", {{"REPORT_ID", "REP1"}, {"DFM_ID", "NO_SUCH"}});
  EXPECT_FALSE(RunArchive(archive.Bytes()));

  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown[0].caption, "Помилка");
  EXPECT_EQ(dialogs_->shown[0].text, "QRT-0002. Помилка збереження в базу даних.");
  EXPECT_THAT(dialogs_->shown[0].details, HasSubstr("violates foreign key constraint"));
  ASSERT_EQ(Script().Errors.size(), 1u);
  EXPECT_THAT(
      Script().Errors[0],
      ::testing::StartsWith("/**********************************************************/\r\n"
                            "/* UPD1.0.0.5\\040_reports.rbz */\r\n"
                            "QRT-0002. Помилка збереження в базу даних.\r\n"));
  EXPECT_THAT(Script().Errors[0], HasSubstr("violates foreign key constraint"));
  // The count is logged although the save failed, so this line alone does not mean that the report
  // was stored.
  EXPECT_EQ(Script().Log.front(), "Експортовано 1 звіти\r\n");
  EXPECT_THAT(Script().Log, ::testing::Contains(Script().Errors[0]));
  // The rollback took the run's earlier work with it.
  EXPECT_EQ(Committed("select menu_id from rm_menu"), (std::vector<db::Row>{{"M0"}}));
  EXPECT_EQ(Committed("select count(*) from rm_dfm"), (std::vector<db::Row>{{"0"}}));
}

TEST_F(ReportArchiveTest, AFailureOutsideTheDatabaseIsShownAsAnErrorMessage) {
  // The marker is found in the text of the menu's insert call, and the session throws before the
  // statement reaches the server, so the error carries no database details.
  Faults().FailStatementsContaining("pck_report.menu_insert");
  ReportArchive archive;
  archive.Info({"RPT1"})
      .Record("RPT1", {{"DFM_ID", "RPT1"}})
      .Record("RPT1\\Menu\\M1", {{"MENU_ID", "M1"}});
  EXPECT_FALSE(RunArchive(archive.Bytes()));
  ASSERT_FALSE(dialogs_->shown.empty());
  EXPECT_EQ(dialogs_->shown[0].caption, "Помилка");
  // The dialog closes the message with a full stop, while the recorded error below keeps it as it
  // was thrown.
  EXPECT_EQ(dialogs_->shown[0].text, "injected fault.");
  ASSERT_EQ(Script().Errors.size(), 1u);
  EXPECT_THAT(Script().Errors[0], HasSubstr(" */\r\ninjected fault\r\n"));
}

// A failure outside an apply (here while the old report is removed) ends the item at once.
TEST_F(ReportArchiveTest, AFailureBetweenTheSavesEndsTheItem) {
  // The removal runs when there is an old report to remove, so one has to be stored before the
  // marker is set.
  ASSERT_TRUE(RunArchive(TwoReports().Bytes()));
  Session().Commit();
  Faults().FailStatementsContaining("form_delete_all");
  try {
    // The same injected error that a save turns into a dialog and a false result comes out here as
    // an exception, with the item's name in front and no dialog.
    RunArchive(TwoReports().Bytes());
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(), "UPD1.0.0.5\\040_reports.rbz: injected fault");
  }
  EXPECT_THAT(dialogs_->shown, IsEmpty());
  Session().Rollback();
  EXPECT_EQ(Committed("select count(*) from rm_dfm"), (std::vector<db::Row>{{"2"}}));
}

// A progress sink that asks for a stop after a set number of polls and records the captions, so a
// test can end the load at a chosen point.
class StopAfter : public TcNullIShowProgressImp {
 public:
  explicit StopAfter(int answers) : answers_(answers) {}
  // With answers at 3, the calls count down to 2, 1 and 0 and answer false; the fourth reaches -1
  // and answers true, as do later ones.
  bool IsCanceled() override { return --answers_ < 0; }
  void SetTotalCaption(const std::string& text) override { captions.push_back(text); }
  std::vector<std::string> captions;

 private:
  int answers_;
};

// Load returns true when it was stopped and false when it ran to its end, the reverse of what the
// executor's result might suggest.
TEST_F(ReportArchiveTest, AStopRequestEndsTheLoadWithoutItsReports) {
  // The loaders are given a pointer to these bytes, so the string has to outlive both of them.
  const std::string bytes = TwoReports().Bytes();
  StopAfter never(1000);
  std::vector<std::string> result;
  EXPECT_FALSE(TReportLoading(&bytes, {}, &never).Load(result));
  EXPECT_THAT(never.captions, ElementsAre("1 з 2: Продажі", "2 з 2: Залишки"));
  // Removes the rows of the complete load, so the stopped one starts from empty tables again.
  Session().Rollback();

  // The number depends on how often the loader polls: an extra poll before this point would stop
  // the load earlier. The stop comes before the second report's caption is set.
  StopAfter soon(3);  // two forms, then the first report's variables
  result.clear();
  EXPECT_TRUE(TReportLoading(&bytes, {}, &soon).Load(result));
  EXPECT_THAT(result, ElementsAre("Звіти не експортовано\r\n"));
  EXPECT_THAT(soon.captions, ElementsAre("1 з 2: Продажі"));
}

// The constructor itself refuses a null archive, before any database work, so the test needs no
// fixture. An exception of another type would fail it.
TEST(ReportLoadingTest, AMissingArchiveIsAnAssertion) {
  try {
    TReportLoading loading(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const AssertionError& error) {
    EXPECT_STREQ(error.what(), "Не вдалося завантажити архів з потоку");
  }
}

}  // namespace
}  // namespace korvex
