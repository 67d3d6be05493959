// Installing real encrypted patches on PostgreSQL: the version rows each kind of run leaves, the
// logs handed to the progress sink, the final commit or rollback, and the service scripts after it.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temp_folder.h"
#include "db/dialect.h"
#include "db/ora_script.h"
#include "engine/service_scripts.h"
#include "engine_fixture.h"
#include "package/zip_archive.h"
#include "platform/text.h"

namespace korvex::test {
namespace {

using Texts = std::vector<std::string>;

const std::string kRecordBanner = "/* Оновлення довідника */";
const Texts kItems = {"UPD1.0.0.5\\010_customers.sql",
                      "UPD1.0.0.5\\REPORTS\\010_customer_report.sql", "UPD1.0.0.6\\010_orders.sql",
                      "UPD1.0.0.6\\020_order_rows.sql"};

std::string Banner(const std::string& name) {
  return "/* " + name + " */";
}

// Whether `texts` appear in `log` in this order.
bool InOrder(const std::string& log, const Texts& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    at = log.find(text, at);
    if (at == std::string::npos)
      return false;
    at += text.size();
  }
  return true;
}

class EngineAlgorithmTest : public EngineTest {
 protected:
  EngineAlgorithmTest() { SetSetting("PROGRAM_VERSION_ORVA", "1.0.0.4"); }

  Texts ServiceScriptNames() {
    const TcServiceScripts scripts(module_.GetDialect().ServiceScriptTable());
    Texts names;
    for (const auto& script : scripts.Scripts())
      names.push_back(script.first);
    return names;
  }

  PatchBuilder builder_{"orders"};
};

TEST_F(EngineAlgorithmTest, CompleteRunRecordsTheFinalVersion) {
  RecordingProgress progress;
  std::unique_ptr<TcRunnerPath> runner = Open(builder_.Describe(Describe()).Pack(), progress);
  ASSERT_TRUE(runner->CheckConditions()) << runner->LastMessage();
  runner->Run();

  EXPECT_FALSE(runner->HasErrors()) << progress.Log("ErrantScripts.txt");
  EXPECT_EQ(CommittedSettings(), (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.7"}}));
  EXPECT_EQ(database_.AdminValue("select count(*) from orders"), "1");
  EXPECT_EQ(database_.AdminValue("select name from customer_report"), "Іваненко");
  EXPECT_EQ(progress.LogNames(),
            (Texts{"UPD1.0.0.5.txt", "UPD1.0.0.6.txt", "ServiceScripts.txt", "ErrantScripts.txt"}));
  EXPECT_EQ(progress.Log("ErrantScripts.txt"), "");
  ASSERT_EQ(progress.starts.size(), 1u);
  EXPECT_EQ(progress.starts[0].Bar, 0);
  EXPECT_EQ(progress.starts[0].Value, 3);  // two folders and the final record
  EXPECT_EQ(progress.StepTexts(0), (Texts{"UPD1.0.0.5", "UPD1.0.0.6"}));
  EXPECT_EQ(ItemSteps(progress), kItems);  // the folder's own items (10) before REPORTS (20)
  EXPECT_EQ(progress.finished, (std::vector<int>{1}));
}

TEST_F(EngineAlgorithmTest, HandsOverEachFolderLogAndTheFinalRecord) {
  RecordingProgress progress;
  const Installed installed = InstallPatch(builder_, Describe(), progress);
  ASSERT_FALSE(installed.algorithm->HasErrors()) << progress.Log("ErrantScripts.txt");

  const std::string first = progress.Log("UPD1.0.0.5.txt");
  EXPECT_TRUE(InOrder(first, {kRecordBanner, Banner(kItems[0]), "create table customers",
                              Banner(kItems[1]), "create view customer_report", kRecordBanner}))
      << first;
  EXPECT_NE(first.find("Час виконання < 1 хвилини\r\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("UPD1.0.0.6"), std::string::npos) << first;
  const std::string second = progress.Log("UPD1.0.0.6.txt");
  EXPECT_TRUE(InOrder(second, {kRecordBanner, Banner(kItems[2]), Banner(kItems[3]), kRecordBanner}))
      << second;
  EXPECT_EQ(second.find("create table customers"), std::string::npos) << second;
  // The final record is the last thing logged before the commit.
  const std::string final_record = progress.Log("ServiceScripts.txt");
  EXPECT_TRUE(InOrder(final_record, {kRecordBanner, "1.0.0.7"})) << final_record;
  EXPECT_EQ(final_record.find("UPD1.0.0."), std::string::npos) << final_record;
}

TEST_F(EngineAlgorithmTest, ServiceScriptsRunAfterTheCommit) {
  const Texts names = ServiceScriptNames();
  ASSERT_FALSE(names.empty());
  // Each is announced before it runs (its banner not logged yet), as an item is, so the run's
  // record gives it the errors that follow.
  struct Seen {
    std::string name;
    bool banner_unlogged;
    bool committed;
    bool commit_logged;
  };
  std::vector<Seen> seen;
  RecordingProgress progress;
  progress.on_step = [&](const TProgressParam& step) {
    if (std::find(names.begin(), names.end(), step.Text) == names.end())
      return;
    const std::string log = db::GetLogText();
    seen.push_back({step.Text, log.find(Banner(step.Text)) == std::string::npos,
                    CommittedSettings() == Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.7"}},
                    log.find("Модифікація успішно виконана") != std::string::npos});
  };
  const Installed installed = InstallPatch(builder_, Describe(), progress);

  EXPECT_FALSE(installed.algorithm->HasErrors()) << progress.Log("ErrantScripts.txt");
  ASSERT_EQ(seen.size(), names.size()) << Join(progress.StepTexts(1), ", ");
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(seen[i].name, names[i]);
    EXPECT_TRUE(seen[i].banner_unlogged) << names[i];
    EXPECT_TRUE(seen[i].committed) << names[i];
    EXPECT_TRUE(seen[i].commit_logged) << names[i];
  }
}

TEST_F(EngineAlgorithmTest, FailingScriptDoesNotStopTheWalk) {
  builder_.Add("UPD1.0.0.5/020_broken.sql", "insert into missing_table (id) values (1);\n");
  RecordingProgress progress;
  const Installed installed = InstallPatch(builder_, Describe(), progress);

  EXPECT_TRUE(installed.algorithm->HasErrors());
  EXPECT_EQ(installed.algorithm->ErrorText(), "");
  // Both folders ran and recorded themselves; the final version was withheld.
  EXPECT_EQ(CommittedSettings(), (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.6"}}));
  EXPECT_EQ(database_.AdminValue("select count(*) from orders"), "1");
  const std::string errant = progress.Log("ErrantScripts.txt");
  EXPECT_TRUE(InOrder(errant, {Banner("UPD1.0.0.5\\020_broken.sql"),
                               "insert into missing_table (id) values (1)", "missing_table"}))
      << errant;
  EXPECT_TRUE(errant.ends_with("Модифікація пройшла з помилками \r\n")) << errant;
  EXPECT_EQ(progress.LogNames(),
            (Texts{"UPD1.0.0.5.txt", "UPD1.0.0.6.txt", "ServiceScripts.txt", "ErrantScripts.txt"}));
}

Texts NonEmptyLines(const std::string& text) {
  Texts lines;
  for (std::string line : Split(text, '\n')) {
    if (line.ends_with('\r'))
      line.pop_back();
    if (!line.empty())
      lines.push_back(line);
  }
  return lines;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Thousands of failing statements among good ones, the last one failing: ErrantScripts.txt holds
// the item's output from its banner to the last error, every line once (so it is a part of the
// folder's log), then the rollback message; it grows with the failures, not with their square.
TEST_F(EngineAlgorithmTest, ManyFailingStatementsLogEachLineOnce) {
  constexpr int kFailures = 2000;
  std::string script;
  for (int i = 0; i < kFailures; ++i) {
    script += "select " + std::to_string(i) + " as good_" + std::to_string(i) + ";\n";
    script += "insert into missing_many (id) values (" + std::to_string(i) + ");\n";
  }
  builder_.Add("UPD1.0.0.5/020_many.sql", script);
  RecordingProgress progress;
  const Installed installed = InstallPatch(builder_, Describe(), progress);

  EXPECT_TRUE(installed.algorithm->HasErrors());
  const std::string errant = progress.Log("ErrantScripts.txt");
  const std::string folder_log = progress.Log("UPD1.0.0.5.txt");
  const std::string rollback = "Модифікація пройшла з помилками \r\n";
  ASSERT_TRUE(errant.ends_with(rollback)) << errant.substr(errant.size() - 300);
  const std::string failures = errant.substr(0, errant.size() - rollback.size());
  EXPECT_LT(failures.find(Banner("UPD1.0.0.5\\020_many.sql")), 200u) << failures.substr(0, 300);
  // An empty line parts one failure's entry from the next.
  const Texts errant_lines = NonEmptyLines(failures);
  const Texts folder_lines = NonEmptyLines(folder_log);
  EXPECT_NE(std::search(folder_lines.begin(), folder_lines.end(), errant_lines.begin(),
                        errant_lines.end()),
            folder_lines.end())
      << "not the item's output, line by line";
  for (const std::string& part : {std::string("insert into missing_many (id) values ("),
                                  std::string("missing_many"), std::string("good_")}) {
    SCOPED_TRACE(part);
    EXPECT_GE(Occurrences(failures, part), static_cast<size_t>(kFailures));
    EXPECT_EQ(Occurrences(failures, part), Occurrences(folder_log, part));
  }
}

TEST_F(EngineAlgorithmTest, StopInsideAFolderRollsItBack) {
  RecordingProgress progress;
  progress.stop_after = kItems[2];
  const Installed installed = InstallPatch(builder_, Describe(), progress);

  // The cut folder's started row stays, its work is undone, and nothing runs after the stop.
  EXPECT_EQ(CommittedSettings(),
            (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.5"}, {"UPDATE_VERSION_ORVA", "1.0.0.6"}}));
  EXPECT_FALSE(TableExists("orders"));
  EXPECT_EQ(progress.StepTexts(1), (Texts{kItems[0], kItems[1], kItems[2]}));
  EXPECT_EQ(progress.Log("ErrantScripts.txt"), "Модифікація припинена користувачем\r\n");
  EXPECT_TRUE(installed.algorithm->HasErrors());
  EXPECT_EQ(progress.finished, (std::vector<int>{1}));
}

// A stop stands once it was seen, even when the sink answers it only once: the cut folder must not
// be committed, and neither a later folder nor a service script may run.
// Asked before the final version as before every folder and item: the run that stops after its
// last item is stopped, and its record says so.
TEST_F(EngineAlgorithmTest, StopAfterTheLastItemRecordsNoFinalVersion) {
  RecordingProgress progress;
  progress.stop_after = kItems[3];
  const Installed installed = InstallPatch(builder_, Describe(), progress);

  EXPECT_EQ(CommittedSettings(), (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.6"}}));
  EXPECT_EQ(progress.Log("ErrantScripts.txt"), "Модифікація припинена користувачем\r\n");
  EXPECT_TRUE(installed.algorithm->HasErrors());
}

TEST_F(EngineAlgorithmTest, StopAnsweredOnceStillStopsTheRun) {
  RecordingProgress progress;
  progress.stop_after = kItems[0];
  progress.stop_once = true;
  const Installed installed = InstallPatch(builder_, Describe(), progress);

  EXPECT_EQ(CommittedSettings(),
            (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.4"}, {"UPDATE_VERSION_ORVA", "1.0.0.5"}}));
  EXPECT_FALSE(TableExists("customers"));
  EXPECT_EQ(progress.StepTexts(0), (Texts{"UPD1.0.0.5"}));
  EXPECT_EQ(progress.StepTexts(1), (Texts{kItems[0]}));
  EXPECT_EQ(progress.Log("ErrantScripts.txt"), "Модифікація припинена користувачем\r\n");
}

// Asks to stop from the n-th stop check after the step of `folder` on.
class StopAtCheck : public RecordingProgress {
 public:
  StopAtCheck(std::string folder, int check) : check_(check) {
    on_step = [this, folder = std::move(folder)](const TProgressParam& step) {
      if (step.Text == folder)
        checks_ = 0;
    };
  }
  bool IsStopRequested() override { return checks_ >= 0 && ++checks_ >= check_; }

 private:
  int check_;
  int checks_ = -1;
};

// A folder's started record goes to the server with the small scripts after it, whose data
// changes run ahead of their turn in the same round trip. A stop asked as one of them begins must
// find what the record alone would leave: the record committed, the scripts' changes undone.
TEST_F(EngineAlgorithmTest, AStopAtAFoldersFirstScriptsKeepsItsStartedRecordOnly) {
  database_.Admin("create table notes (id integer)");
  database_.Admin("alter table notes owner to " + database_.Role());
  PatchBuilder builder;
  builder.Add("UPD1.0.0.5/010_first.sql", "insert into notes values (1);\n")
      .Add("UPD1.0.0.5/020_second.sql", "insert into notes values (2);\n")
      .Add("UPD1.0.0.5/030_third.sql", "insert into notes values (3);\n");
  struct Case {
    int check;
    Texts begun;
  };
  const Case cases[] = {{1, {}}, {2, {"UPD1.0.0.5\\010_first.sql"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check);
    database_.Admin("delete from dict_setting");
    SetSetting("PROGRAM_VERSION_ORVA", "1.0.0.4");
    db::OraScript().Errors.clear();
    StopAtCheck progress("UPD1.0.0.5", c.check);
    const Installed installed = InstallPatch(builder, Describe(), progress);

    EXPECT_EQ(CommittedSettings(),
              (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.4"}, {"UPDATE_VERSION_ORVA", "1.0.0.5"}}));
    EXPECT_EQ(database_.AdminValue("select count(*) from notes"), "0");
    EXPECT_EQ(progress.StepTexts(1), c.begun);
    EXPECT_EQ(progress.Log("ErrantScripts.txt"), "Модифікація припинена користувачем\r\n");
  }
}

TEST_F(EngineAlgorithmTest, RefusedVerificationEndsTheWalk) {
  VerifyingProgress progress({true, false});
  const Installed installed = InstallPatch(builder_, Describe(), progress);

  EXPECT_EQ(progress.Asked(), 2u);
  EXPECT_EQ(installed.algorithm->ErrorText(), "Помилки перевiрки даних");
  EXPECT_EQ(progress.StepTexts(0), (Texts{"UPD1.0.0.5"}));
  EXPECT_EQ(CommittedSettings(), (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.5"}}));
  EXPECT_FALSE(TableExists("orders"));
  EXPECT_EQ(progress.Log("ErrantScripts.txt"),
            "Помилки перевiрки даних\r\nМодифікація пройшла з помилками \r\n");
}

TEST_F(EngineAlgorithmTest, GroupWithoutPriorityEndsTheRunBeforeAnyItem) {
  Description description = Describe();
  description.algorithm = R"(<VER_DIR MASK="UPD*">10</VER_DIR>)";
  RecordingProgress progress;
  const Installed installed = InstallPatch(builder_, description, progress);

  const std::string message =
      "Директория \"REPORTS\", входящая в патч, не указана в настроечном файле\r\n";
  EXPECT_EQ(installed.algorithm->ErrorText(), message);
  EXPECT_TRUE(installed.algorithm->HasErrors());
  EXPECT_TRUE(progress.Log("ErrantScripts.txt").starts_with(message))
      << progress.Log("ErrantScripts.txt");
  EXPECT_TRUE(ItemSteps(progress).empty());
  EXPECT_TRUE(progress.starts.empty());
  EXPECT_FALSE(TableExists("customers"));
  EXPECT_EQ(CommittedSettings(), (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.4"}}));
}

TEST_F(EngineAlgorithmTest, InstalledFoldersAreSkipped) {
  database_.Admin("update dict_setting set setting_value = '1.0.0.6'");
  RecordingProgress progress;
  const Installed installed = InstallPatch(builder_, Describe(), progress);

  EXPECT_FALSE(installed.algorithm->HasErrors()) << progress.Log("ErrantScripts.txt");
  EXPECT_TRUE(progress.StepTexts(0).empty());
  EXPECT_FALSE(TableExists("customers"));
  EXPECT_EQ(CommittedSettings(), (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.7"}}));
  EXPECT_EQ(progress.LogNames(), (Texts{"ServiceScripts.txt", "ErrantScripts.txt"}));
}

TEST_F(EngineAlgorithmTest, LowerCaseSettingIdIsUpdatedNotDuplicated) {
  database_.Admin("update dict_setting set setting_id = 'program_version_orva'");
  RecordingProgress progress;
  const Installed installed = InstallPatch(builder_, Describe(), progress);

  EXPECT_FALSE(installed.algorithm->HasErrors()) << progress.Log("ErrantScripts.txt");
  const Settings settings = CommittedSettings();
  ASSERT_EQ(settings.size(), 1u) << settings.back().first;
  EXPECT_TRUE(SameText(settings[0].first, "PROGRAM_VERSION_ORVA")) << settings[0].first;
  EXPECT_EQ(settings[0].second, "1.0.0.7");
}

// A BLOB load: an XML description and a ".vbv" data file zipped together.
std::string LogoItem(const TempFolder& temp, const std::string& logo) {
  const std::string path = temp.File("logo.bfb");
  ZipWriter writer(path, ZipWriter::Mode::Create);
  writer.AddBuffer("logo.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<blobs>
  <table table_name="customers">
    <key_field field="id">1</key_field>
    <blob_field field="logo">logo</blob_field>
  </table>
</blobs>
)");
  writer.AddBuffer("logo.vbv", logo);
  writer.Close();
  return ReadFile(path);
}

// The library's own connection would wait forever on the lock of the uncommitted ALTER TABLE.
TEST_F(EngineAlgorithmTest, ALibraryItemSeesTheWorkBeforeIt) {
  builder_.Add("UPD1.0.0.6/005_logo_column.sql", "alter table customers add column logo bytea;\n")
      .Add("UPD1.0.0.6/015_update.dll",
           ReadFile(std::string(KORVEX_FIXTURE_LIBRARIES) + "/patch_update_customers.so"));
  RecordingProgress progress;
  const Installed installed = InstallPatch(builder_, Describe(), progress);

  EXPECT_FALSE(installed.algorithm->HasErrors()) << progress.Log("ErrantScripts.txt");
  EXPECT_EQ(database_.AdminValue("select string_agg(encode(logo, 'hex'), ',') from customers"),
            "01");
}

TEST_F(EngineAlgorithmTest, ItemKindChoosesTheExecutor) {
  TempFolder temp;
  const std::string record = temp.File("library.log");
  setenv("KORVEX_PATCH_RECORD", record.c_str(), 1);
  const std::string logo("\x89PNG\r\n\x1a\n\0\xff", 10);
  builder_.Add("UPD1.0.0.6/005_logo_column.sql", "alter table customers add column logo bytea;\n")
      .Add("UPD1.0.0.6/015_check.dll",
           ReadFile(std::string(KORVEX_FIXTURE_LIBRARIES) + "/patch_record.so"))
      .Add("UPD1.0.0.6/025_logo.BFB", LogoItem(temp, logo))
      .Add("UPD1.0.0.6/030_more_rows.txt", "insert into orders (id, customer_id) values (2, 1);\n");
  RecordingProgress progress;
  const Installed installed = InstallPatch(builder_, Describe(), progress);
  unsetenv("KORVEX_PATCH_RECORD");

  EXPECT_FALSE(installed.algorithm->HasErrors()) << progress.Log("ErrantScripts.txt");
  // The library was called with the session's logon values, the BLOB load filled the column and
  // the text item ran as SQL.
  EXPECT_TRUE(ReadFile(record).starts_with(database_.Role() + "\n")) << ReadFile(record);
  EXPECT_EQ(database_.AdminValue("select encode(logo, 'hex') from customers where id = 1"),
            "89504e470d0a1a0a00ff");
  EXPECT_EQ(database_.AdminValue("select count(*) from orders"), "2");
  EXPECT_EQ(ItemSteps(progress),
            (Texts{kItems[0], kItems[1], "UPD1.0.0.6\\005_logo_column.sql", kItems[2],
                   "UPD1.0.0.6\\015_check.dll", kItems[3], "UPD1.0.0.6\\025_logo.BFB",
                   "UPD1.0.0.6\\030_more_rows.txt"}));
}

// Small script items run together, but an item the run refuses (one without a kind) still ends
// the run on its turn: after the items before it, and before the ones after it.
TEST_F(EngineAlgorithmTest, AnItemWithoutAKindEndsTheRunAfterTheItemsBeforeIt) {
  builder_
      .Add("UPD1.0.0.6/030_more_rows.sql", "insert into orders (id, customer_id) values (2, 1);\n")
      .Add("UPD1.0.0.6/040_no_kind", "insert into orders (id, customer_id) values (3, 1);\n")
      .Add("UPD1.0.0.6/050_after.sql", "insert into orders (id, customer_id) values (4, 1);\n");
  RecordingProgress progress;
  const Installed installed = InstallPatch(builder_, Describe(), progress);

  EXPECT_EQ(installed.algorithm->ErrorText(), "Assertion failure");
  EXPECT_EQ(ItemSteps(progress),
            (Texts{kItems[0], kItems[1], kItems[2], kItems[3], "UPD1.0.0.6\\030_more_rows.sql"}));
  const std::string log = progress.Log("ServiceScripts.txt");
  EXPECT_TRUE(InOrder(log, {Banner(kItems[2]), Banner(kItems[3]),
                            Banner("UPD1.0.0.6\\030_more_rows.sql"), "values (2, 1)"}))
      << log;
  EXPECT_EQ(log.find("050_after"), std::string::npos) << log;
  EXPECT_EQ(CommittedSettings(),
            (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.5"}, {"UPDATE_VERSION_ORVA", "1.0.0.6"}}));
  EXPECT_FALSE(TableExists("orders"));
}

// A BLOB item is unpacked to a file beside the archive rather than into memory; the file goes
// when the item is done, whether it loaded or raised.
TEST_F(EngineAlgorithmTest, ABlobItemIsReadFromAFileThatIsRemovedAfterIt) {
  struct Case {
    const char* label;
    bool broken;
  };
  // The failed run installs nothing, so the second finds the same version to install.
  for (const Case& c : {Case{"raises", true}, Case{"loads", false}}) {
    SCOPED_TRACE(c.label);
    db::OraScript().Errors.clear();  // the shared list still holds the failed run's errors
    TempFolder temp;
    const std::string logo("\x01\x02\x03", 3);
    PatchBuilder builder{"orders"};
    builder.Add("UPD1.0.0.6/005_logo_column.sql", "alter table customers add column logo bytea;\n")
        .Add("UPD1.0.0.6/025_logo.BFB", c.broken ? "not a zip archive" : LogoItem(temp, logo));
    RecordingProgress progress;
    const Installed installed = InstallPatch(builder, Describe(), progress);
    EXPECT_EQ(installed.algorithm->HasErrors(), c.broken) << progress.Log("ErrantScripts.txt");
    if (!c.broken) {
      EXPECT_EQ(database_.AdminValue("select encode(logo, 'hex') from customers where id = 1"),
                "010203");
    }
    const std::filesystem::path archive = builder.Pack();
    for (const auto& file : std::filesystem::directory_iterator(archive.parent_path()))
      EXPECT_FALSE(file.path().string().ends_with(".item")) << file.path();
  }
}

}  // namespace
}  // namespace korvex::test
