// BFB items: LOB columns loaded from the data files of a small ZIP, as its XML description says.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "executors_fixture.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {
namespace {

// Packs small ZIP archives in memory, runs them as byte items through one TcBlobExecutor, and
// compares the doc table, the error list and the log with what the XML description asked for. Each
// description names tables, key fields and LOB columns, and the text of a blob field names the
// archive entry that holds the data. Refused names and database errors are recorded and the next
// table still runs, while broken archives and errors outside the database raise. Script() gathers
// errors and log entries over the runs of a test, so a test that compares them exactly after
// several runs clears them in between.
constexpr char kItem[] = "UPD1.0.0.5\\BLOBS\\030_doc.bfb";
// Second of the two log entries a table gives; the first holds the statement with its key values.
constexpr char kTimeLine[] = "Час виконання < 1 хвилини\r\n";

// The text goes in unescaped: quotes pass as they are, but a stray < or & in a value would break
// the XML.
std::string Description(const std::string& tables) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<blobs>\n" + tables + "</blobs>\n";
}

class BlobExecutorTest : public ExecutorTest {
 protected:
  // Each row has its own body byte, so an update that hits a wrong row shows. Row 2's code holds a
  // quote for the test of bound keys.
  BlobExecutorTest() {
    ExecAndCommit("create table doc (id integer, code varchar(40), body bytea, note text)");
    ExecAndCommit(
        "insert into doc values (1, 'a', '\\x01', 'old'), (2, 'O''Brien', '\\x02', 'old'),"
        " (3, 'b', '\\x03', 'old')");
  }

  bool RunItem(const std::vector<std::pair<std::string, std::string>>& entries) {
    return Run(executor_, ItemStream::Kind::Bytes, MakeZip(entries), kItem);
  }

  // id, hex of body, note, as committed.
  std::vector<db::Row> Rows() {
    // Ends the session's transaction first, so that the admin query sees what the item wrote.
    Session().Commit();
    return database_.AdminRows("select id, encode(body, 'hex'), note from doc order by id");
  }

  // Must stay in step with the rows inserted by the constructor: '\x01' reads back as hex "01".
  std::vector<db::Row> Untouched() {
    return {{"1", "01", "old"}, {"2", "02", "old"}, {"3", "03", "old"}};
  }

  // Shared by all runs of a test, so anything one item left in the executor would show in the
  // next.
  TcBlobExecutor executor_;
};

TEST_F(BlobExecutorTest, LoadsBlobAndClobColumns) {
  const std::string note = "Примітка до документа\nрядок 2";
  // The "other" element is no table and has no key: if it were run, it would reach beyond row 1.
  // The last table has two keys, and both must match row 3.
  const std::string description = Description(
      "<table table_name=\"doc\"><key_field field=\"id\">1</key_field>"
      "<blob_field field=\"body\">body1</blob_field></table>\n"
      "<other table_name=\"doc\"><blob_field field=\"body\">body1</blob_field></other>\n"
      "<table table_name=\"doc\"><key_field field=\"id\">3</key_field>"
      "<key_field field=\"code\">b</key_field><field_type>clob</field_type>"
      "<blob_field field=\"note\">note3</blob_field></table>\n");
  // Entries are found by bare name, whatever their case, folder or extension: "body1" finds
  // data/Body1.VBV. The first match wins, so the later body1.vbv must not reach row 1.
  EXPECT_TRUE(RunItem({{"doc.XML", description},
                       {"data/Body1.VBV", AllBytes()},
                       {"note3.vbv", note},
                       {"body1.vbv", "a later entry of the same name"}}));
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
  EXPECT_EQ(Rows(), (std::vector<db::Row>{
                        {"1", Hex(AllBytes()), "old"}, {"2", "02", "old"}, {"3", "03", note}}));

  const auto& log = Script().Log;
  // Two tables at two entries each; the "other" element adds none.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_NE(log[0].find("doc"), std::string::npos);
  // Keys are numbered from 1 again for each table, in the order of the description, and logged in
  // quotes even for an integer column.
  EXPECT_TRUE(log[0].ends_with("\r\n:key_1 = '1'")) << log[0];
  EXPECT_EQ(log[1], kTimeLine);
  EXPECT_TRUE(log[2].ends_with("\r\n:key_1 = '3'\r\n:key_2 = 'b'")) << log[2];
  EXPECT_EQ(log[3], kTimeLine);
}

// Character data from Windows keeps its Cyrillic, as UTF-8 data does.
TEST_F(BlobExecutorTest, ClobTextInEitherEncodingIsStoredAsText) {
  const std::string note = "Нотатка: їжак і ґанок";
  // The type is in capitals here and in small letters in the test above; both mean character data.
  const auto update = [](int id, const std::string& data) {
    return "<table table_name=\"doc\"><key_field field=\"id\">" + std::to_string(id) +
           "</key_field><field_type>CLOB</field_type><blob_field field=\"note\">" + data +
           "</blob_field></table>";
  };
  // The same note in two encodings: its first letter is the one byte CD in CP1251 and the two
  // bytes D0 9D in UTF-8. Both rows must read back as the same text.
  EXPECT_TRUE(RunItem({{"doc.xml", Description(update(1, "cp1251") + update(2, "utf8"))},
                       {"cp1251.vbv", Utf8ToCp1251(note)},
                       {"utf8.vbv", note}}));
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
  EXPECT_EQ(Rows(),
            (std::vector<db::Row>{{"1", "01", note}, {"2", "02", note}, {"3", "03", "old"}}));
}

TEST_F(BlobExecutorTest, AnErrorOutsideTheDatabaseEndsTheItemAfterItsLogEntry) {
  // The wrapped session fails the statement itself, so the error is not one the database reported.
  Faults().FailStatementsContaining("update doc");
  const std::string tables =
      "<table table_name=\"doc\"><key_field field=\"id\">1</key_field>"
      "<blob_field field=\"body\">data</blob_field></table>"
      "<table table_name=\"doc\"><key_field field=\"id\">2</key_field>"
      "<blob_field field=\"body\">data</blob_field></table>";
  EXPECT_THROW(RunItem({{"doc.xml", Description(tables)}, {"data.vbv", "\x11"}}), Error);
  const auto& log = Script().Log;
  // Two entries, not four: the failed table still gets its time line, and the second table never
  // starts.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].ends_with(":key_1 = '1'")) << log[0];
  EXPECT_EQ(log[1], kTimeLine);
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
}

TEST_F(BlobExecutorTest, AMissingDataFileGivesAnEmptyLob) {
  // The archive has no entry called "absent". The item still succeeds, and row 3's body goes from
  // 03 to no bytes at all.
  EXPECT_TRUE(RunItem({{"doc.xml", Description("<table table_name=\"doc\">"
                                               "<key_field field=\"id\">3</key_field>"
                                               "<blob_field field=\"body\">absent</blob_field>"
                                               "</table>")}}));
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
  EXPECT_EQ(Rows(),
            (std::vector<db::Row>{{"1", "01", "old"}, {"2", "02", "old"}, {"3", "", "old"}}));
}

TEST_F(BlobExecutorTest, ADescriptionWithoutTablesChangesNothing) {
  // "tables" is not "table", so nothing matches and even the log stays empty.
  EXPECT_TRUE(RunItem({{"doc.xml", Description("<tables/>")}, {"body1.vbv", "x"}}));
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
  EXPECT_EQ(Script().Log, std::vector<std::string>{});
  EXPECT_EQ(Rows(), Untouched());
}

// Key values are bound, never pasted: a quote inside one neither breaks the statement nor
// widens the condition.
TEST_F(BlobExecutorTest, KeyValuesWithQuotesAreBound) {
  const auto update = [](const std::string& code) {
    return "<table table_name=\"doc\"><key_field field=\"code\">" + code +
           "</key_field><blob_field field=\"body\">data</blob_field></table>";
  };
  // Pasted between quotes, the first key would read code = 'x' or 'a'='a' and set every body to
  // ab. Bound, it matches no row, which is not an error; the second key matches row 2 alone.
  EXPECT_TRUE(RunItem({{"doc.xml", Description(update("x' or 'a'='a") + update("O'Brien"))},
                       {"data.vbv", "\xAB"}}));
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
  EXPECT_EQ(Rows(),
            (std::vector<db::Row>{{"1", "01", "old"}, {"2", "ab", "old"}, {"3", "03", "old"}}));
  // Entries 0 and 1 belong to the first key. The doubled quote is how the log writes the value;
  // the row found above shows that the plain one was bound.
  EXPECT_TRUE(Script().Log.at(2).ends_with(":key_1 = 'O''Brien'")) << Script().Log.at(2);
}

// Names cannot be bound as values can, so a table, key or column name that is not a plain
// identifier, or is empty, must be refused before it gets into a statement.
TEST_F(BlobExecutorTest, UnsafeNamesAreRefusedAndTheirTableSkipped) {
  struct Case {
    std::string table;
    std::string key;
    std::string column;
    std::string refused;
    std::string key_value = "1";
  };
  const Case cases[] = {
      {"doc; drop table doc", "id", "body", "doc; drop table doc"},
      {"doc", "id = id or 1=1 --", "body", "id = id or 1=1 --"},
      {"doc", "id", "body = null, note", "body = null, note"},
      {"", "id", "body", ""},
      // PostgreSQL's XOR: id#id = 0 holds for every row.
      {"doc", "id#id", "body", "id#id", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    // Without this the second case would find the first one's error and log entries as well.
    Script().Errors.clear();
    Script().Log.clear();
    const std::string tables = "<table table_name=\"" + c.table + "\"><key_field field=\"" + c.key +
                               "\">" + c.key_value + "</key_field><blob_field field=\"" + c.column +
                               "\">data</blob_field></table>" +
                               "<table table_name=\"doc\"><key_field field=\"id\">2</key_field>"
                               "<blob_field field=\"body\">data</blob_field></table>";
    // One refused table makes the whole item fail, although the table after it is loaded.
    EXPECT_FALSE(RunItem({{"doc.xml", Description(tables)}, {"data.vbv", "\x22"}}));
    EXPECT_EQ(Script().Errors,
              std::vector<std::string>{"Недопустима назва таблиці або поля \"" + c.refused +
                                       "\" в архіві \"" + kItem + "\"; таблицю пропущено"});
    // The refused table ran nothing; the next one still did.
    EXPECT_EQ(Script().Log.size(), 2u);
    // Rows are not reset between cases, so from the second case on row 2 already holds 22; the log
    // count is what shows that the next table ran.
    EXPECT_EQ(Rows(),
              (std::vector<db::Row>{{"1", "01", "old"}, {"2", "22", "old"}, {"3", "03", "old"}}));
  }
}

TEST_F(BlobExecutorTest, ADatabaseErrorIsRecordedAndTheNextTableRuns) {
  // The first table has no key field and the second does not exist; only the third can succeed.
  const std::string tables =
      "<table table_name=\"doc\"><blob_field field=\"body\">data</blob_field></table>"
      "<table table_name=\"missing_table\"><key_field field=\"id\">1</key_field>"
      "<blob_field field=\"body\">data</blob_field></table>"
      "<table table_name=\"doc\"><key_field field=\"id\">1</key_field>"
      "<blob_field field=\"body\">data</blob_field></table>";
  EXPECT_FALSE(RunItem({{"doc.xml", Description(tables)}, {"data.vbv", "\x11"}}));
  ASSERT_EQ(Script().Errors.size(), 2u);
  EXPECT_NE(Script().Errors[1].find("missing_table"), std::string::npos) << Script().Errors[1];
  // Two entries for each of the three tables, failed ones included.
  EXPECT_EQ(Script().Log.size(), 6u);
  // Rows 2 and 3 keep their bodies: the table without a key did not update every row. Row 1 shows
  // that the errors before it did not block the last table.
  EXPECT_EQ(Rows(),
            (std::vector<db::Row>{{"1", "11", "old"}, {"2", "02", "old"}, {"3", "03", "old"}}));
}

TEST_F(BlobExecutorTest, BrokenItemsRaiseAndChangeNothing) {
  struct Case {
    std::string bytes;
    const char* label;
  };
  // Three stages at which an item can break: opening the archive, finding its description, and
  // parsing it (the last one's tags are never closed).
  const Case cases[] = {
      {"not a zip archive", "no archive"},
      {MakeZip({{"body1.vbv", "x"}}), "no description"},
      {MakeZip({{"doc.xml", "<blobs><table table_name=\"doc\">"}}), "malformed description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Calls Run directly, since the first case is not an archive that RunItem could build.
    EXPECT_THROW(Run(executor_, ItemStream::Kind::Bytes, c.bytes, kItem), Error);
  }
  EXPECT_EQ(Rows(), Untouched());
}

}  // namespace
}  // namespace korvex
