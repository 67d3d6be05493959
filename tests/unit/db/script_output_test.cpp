/*
 * Checks the lines a script run writes for its reader: the feedback after a statement, the warning
 * for a unit compiled with errors, the printed result of a query, and text cut into lines.
 * Feedback and CompilationWarning return one line, while AppendQuery and AppendLines add to a
 * vector the caller owns, so the tests clear it between calls. Feedback works from an ExecResult:
 * fetched rows decide the line when has_rows is set, otherwise the command tag and the affected
 * row count do.
 */
#include "db/script_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex::db {
namespace {

// Builds a result that has a tag and a count but no fetched rows, the form in which a statement
// other than a query is answered.
ExecResult Tagged(std::string tag, long long rows_affected = 0) {
  ExecResult result;
  result.command_tag = std::move(tag);
  result.rows_affected = rows_affected;
  return result;
}

// A result with has_rows set is counted by its rows, and zero rows read "no rows selected". A
// "SELECT 5" tag without rows is the other case: PostgreSQL answers CREATE TABLE AS this way, so
// it reads "Table created". An empty tag falls back to "Statement processed".
TEST(ScriptOutputTest, FeedbackOfTheSqlPlusKindForEachCommandTag) {
  struct Case {
    ExecResult result;
    std::string feedback;
  };
  ExecResult one_row;
  one_row.has_rows = true;
  one_row.rows = {Row{{"1"}}};
  ExecResult no_rows;
  no_rows.has_rows = true;
  ExecResult three_rows = one_row;
  // The two added rows are empty; the feedback depends on how many rows there are, not on their
  // cells.
  three_rows.rows.resize(3);
  const std::vector<Case> cases = {
      {Tagged("INSERT 0 1", 1), "1 row inserted"},
      {Tagged("INSERT 0 0", 0), "0 rows inserted"},
      {Tagged("INSERT 0 20", 20), "20 rows inserted"},
      {Tagged("UPDATE 2", 2), "2 rows updated"},
      {Tagged("DELETE 1", 1), "1 row deleted"},
      {Tagged("MERGE 4", 4), "4 rows merged"},
      {one_row, "1 row selected"},
      {three_rows, "3 rows selected"},
      {no_rows, "no rows selected"},
      {Tagged("SELECT 5", 5), "Table created"},
      {Tagged("CREATE TABLE"), "Table created"},
      {Tagged("CREATE INDEX"), "Index created"},
      {Tagged("CREATE MATERIALIZED VIEW"), "Materialized view created"},
      {Tagged("ALTER TABLE"), "Table altered"},
      {Tagged("DROP FUNCTION"), "Function dropped"},
      {Tagged("TRUNCATE TABLE"), "Table truncated"},
      {Tagged("GRANT"), "Grant succeeded"},
      {Tagged("REVOKE ROLE"), "Revoke succeeded"},
      {Tagged("COMMIT"), "Commit complete"},
      {Tagged("ROLLBACK"), "Rollback complete"},
      {Tagged("SAVEPOINT"), "Savepoint created"},
      {Tagged("SET"), "Session altered"},
      {Tagged("DO"), "PL/SQL procedure successfully completed"},
      {Tagged("CALL"), "Call completed"},
      {Tagged("COMMENT"), "Comment created"},
      {Tagged("LOCK TABLE"), "Table(s) locked"},
      {Tagged("VACUUM"), "Vacuum completed"},
      {Tagged(""), "Statement processed"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.feedback);
    EXPECT_EQ(Feedback(test.result), test.feedback);
  }
}

// The verb and the object are taken from the statement itself, in any letter case and past OR
// REPLACE, so ALTER VIEW gives "View altered" and not "created".
TEST(ScriptOutputTest, CompilationWarningNamesTheUnit) {
  EXPECT_EQ(CompilationWarning("create or replace package body p is\nend;"),
            "Warning: Package body created with compilation errors");
  EXPECT_EQ(CompilationWarning("CREATE PROCEDURE p(x number) is begin null; end;"),
            "Warning: Procedure created with compilation errors");
  EXPECT_EQ(CompilationWarning("alter view v compile"),
            "Warning: View altered with compilation errors");
}

// With width 10 a cell is padded to 10 and followed by one blank, so a null id puts the name after
// 11 blanks. A longer value is not cut, and blanks at the end of a line are dropped, which leaves
// the last row as "3".
TEST(ScriptOutputTest, QueryHasHeadingDashesAndRowsInColumnWidth) {
  ExecResult result;
  result.has_rows = true;
  result.columns = {"id", "name"};
  result.rows = {{"1", "Київ"}, {std::nullopt, "a value longer than ten"}, {"3", std::nullopt}};
  std::vector<std::string> lines;
  AppendQuery(result, 10, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "id         name",
                       "---------- ----------",
                       "1          Київ",
                       "           a value longer than ten",
                       "3",
                   }));
  lines.clear();
  AppendQuery(result, 40, lines);
  // The dashes fill the given width even where the heading is shorter, here 40 for "id" and "name"
  // alike.
  EXPECT_EQ(lines[1], std::string(40, '-') + " " + std::string(40, '-'));
}

// CR LF counts as one break and a lone CR as one too. Two breaks in a row give an empty line,
// while a break at the very end adds none. Empty text still gives one empty line.
TEST(ScriptOutputTest, LinesBreakAtEveryKindOfLineBreak) {
  std::vector<std::string> lines;
  AppendLines("a\r\nb\nc\rd\n\ne\n", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
  lines.clear();
  AppendLines("", lines);
  EXPECT_EQ(lines, std::vector<std::string>{""});
}

}  // namespace
}  // namespace korvex::db
