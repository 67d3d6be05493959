// A folder's installed record in the round trip of its last small scripts, when the progress sink
// can tell that no stop comes at them: one round trip a folder, with the logs and rows the record
// run on its own gives; a stop at the folder's last script that leaves nothing after it committed;
// a signal while that round trip runs; and a record that fails in it.
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/ora_script.h"
#include "engine_fixture.h"
#include "executors_fixture.h"
#include "platform/interruption.h"

namespace korvex::test {
namespace {

using Texts = std::vector<std::string>;

const std::string kRecordBanner = "/* Оновлення довідника */";
const Texts kFirstFolder = {"UPD1.0.0.5\\010_a.sql", "UPD1.0.0.5\\020_b.sql",
                            "UPD1.0.0.5\\030_c.sql"};

// Hands batches on to the session it wraps, noting what each carried; `after_batch` runs once a
// batch came back.
class BatchNotingSession : public FaultInjectingSession {
 public:
  using FaultInjectingSession::FaultInjectingSession;

  db::ExecResult Execute(std::string_view sql, db::Variables* variables) override {
    ++alone;
    return FaultInjectingSession::Execute(sql, variables);
  }
  std::vector<db::BatchOutcome> ExecuteBatch(const std::vector<std::string>& statements) override {
    batches.push_back(statements);
    std::vector<db::BatchOutcome> outcomes = Inner().ExecuteBatch(statements);
    if (after_batch)
      after_batch(statements);
    return outcomes;
  }
  // Round trips so far: statements run alone and batches.
  size_t RoundTrips() const { return alone + batches.size(); }

  size_t alone = 0;
  std::vector<std::vector<std::string>> batches;
  std::function<void(const std::vector<std::string>&)> after_batch;
};

// Tells exactly where it stops, as the console's sink does.
class ExactProgress : public RecordingProgress {
 public:
  bool MayStopAfter(const TProgressParam& step) override {
    return !stop_after.empty() && step.Text == stop_after;
  }
};

// The installed record's block carries the only DELETE of the settings a run sends.
bool CarriesInstalledRecord(const std::vector<std::string>& batch) {
  for (const std::string& statement : batch) {
    if (statement.find("delete from") != std::string::npos)
      return true;
  }
  return false;
}

// Whether the batch carries the installed record whole, its COMMIT last.
bool CarriesInstalledRecordWhole(const std::vector<std::string>& batch) {
  return CarriesInstalledRecord(batch) && batch.back() == "commit";
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

class VersionRecordTest : public EngineTest {
 protected:
  VersionRecordTest()
      : EngineTest([](std::unique_ptr<db::Session> session) -> std::unique_ptr<db::Session> {
          return std::make_unique<BatchNotingSession>(std::move(session));
        }),
        session_(dynamic_cast<BatchNotingSession&>(module_.ossnMain())) {
    database_.Admin("create table notes (id integer)");
    database_.Admin("alter table notes owner to " + database_.Role());
    Reset();
  }

  // Three folders of small scripts, each a row into notes but where `third_script` says else.
  std::string ThreeFolders(PatchBuilder& builder,
                           const std::string& third_script = "insert into notes values (3);\n") {
    builder.Add("UPD1.0.0.5/010_a.sql", "insert into notes values (1);\n")
        .Add("UPD1.0.0.5/020_b.sql", "insert into notes values (2);\n")
        .Add("UPD1.0.0.5/030_c.sql", third_script)
        .Add("UPD1.0.0.6/010_d.sql", "insert into notes values (4);\n")
        .Add("UPD1.0.0.6/020_e.sql", "insert into notes values (5);\n")
        .Add("UPD1.0.0.7/010_f.sql", "insert into notes values (6);\n");
    return builder.Describe(Describe()).Pack();
  }

  void Reset() {
    database_.Admin("delete from notes");
    database_.Admin("delete from dict_setting");
    SetSetting("PROGRAM_VERSION_ORVA", "1.0.0.4");
    db::OraScript().Errors.clear();
    session_.batches.clear();
    session_.alone = 0;
  }

  std::string Notes() {
    return database_
        .AdminValue(
            "select coalesce(string_agg(id::text, ',' order by id), '') "
            "from notes")
        .value_or("null");
  }

  BatchNotingSession& session_;
};

// The round trips of each folder but the last (whose count holds the patch's own record): one for
// a sink that tells where it stops, two (the installed record's own) for one that cannot. The
// folders' logs and what the run leaves are the same either way.
TEST_F(VersionRecordTest, AFolderOfSmallScriptsCostsOneRoundTripWhenNoStopCanComeThere) {
  PatchBuilder builder;
  const std::string archive = ThreeFolders(builder);
  struct Ran {
    std::vector<size_t> round_trips;
    Texts logs;
    Settings settings;
    std::string notes;
  };
  const auto run = [&](RecordingProgress& progress) {
    Reset();
    Ran ran;
    std::vector<size_t> marks;
    progress.on_step = [&](const TProgressParam& step) {
      if (step.Bar == 0)
        marks.push_back(session_.RoundTrips());
    };
    Installed installed = PreparePatch(archive, progress);
    installed.algorithm->Execute();
    EXPECT_FALSE(installed.algorithm->HasErrors()) << db::GetErrorsText();
    for (size_t i = 0; i + 1 < marks.size(); ++i)
      ran.round_trips.push_back(marks[i + 1] - marks[i]);
    for (const char* folder : {"UPD1.0.0.5.txt", "UPD1.0.0.6.txt", "UPD1.0.0.7.txt"})
      ran.logs.push_back(progress.Log(folder));
    ran.settings = CommittedSettings();
    ran.notes = Notes();
    return ran;
  };
  ExactProgress exact;
  const Ran joined = run(exact);
  RecordingProgress cannot_tell;
  const Ran alone = run(cannot_tell);

  EXPECT_EQ(joined.round_trips, (std::vector<size_t>{1, 1}));
  EXPECT_EQ(alone.round_trips, (std::vector<size_t>{2, 2}));
  EXPECT_EQ(joined.logs, alone.logs);
  EXPECT_EQ(Occurrences(joined.logs[0], kRecordBanner), 2u) << joined.logs[0];
  EXPECT_EQ(joined.settings, (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.7"}}));
  EXPECT_EQ(joined.settings, alone.settings);
  EXPECT_EQ(joined.notes, "1,2,3,4,5,6");
  EXPECT_EQ(joined.notes, alone.notes);
}

// A stop at a folder's last script (the step before it named) leaves that script's change and the
// installed record uncommitted, though they ran ahead: the record's COMMIT waits for the begin
// that stops. One after the last script is a stop after the folder, which is recorded in its one
// round trip.
TEST_F(VersionRecordTest, AStopRecordsTheFolderOnlyWhenItCameAfterTheLastScript) {
  PatchBuilder builder;
  const std::string archive = ThreeFolders(builder);
  struct Case {
    std::string stop_after;
    Settings settings;
    std::string notes;
    Texts begun;
    bool joined;  // the first round trip carried the installed record with its COMMIT
  };
  const Case cases[] = {
      {"UPD1.0.0.5",
       {{"PROGRAM_VERSION_ORVA", "1.0.0.4"}, {"UPDATE_VERSION_ORVA", "1.0.0.5"}},
       "",
       {},
       false},
      {kFirstFolder[1],
       {{"PROGRAM_VERSION_ORVA", "1.0.0.4"}, {"UPDATE_VERSION_ORVA", "1.0.0.5"}},
       "",
       {kFirstFolder[0], kFirstFolder[1]},
       false},
      {kFirstFolder[2], {{"PROGRAM_VERSION_ORVA", "1.0.0.5"}}, "1,2,3", kFirstFolder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop_after);
    Reset();
    ExactProgress progress;
    progress.stop_after = c.stop_after;
    Installed installed = PreparePatch(archive, progress);
    installed.algorithm->Execute();

    EXPECT_EQ(CommittedSettings(), c.settings);
    EXPECT_EQ(Notes(), c.notes);
    EXPECT_EQ(progress.StepTexts(0), (Texts{"UPD1.0.0.5"}));
    EXPECT_EQ(progress.StepTexts(1), c.begun);
    EXPECT_EQ(progress.Log("ErrantScripts.txt"), "Модифікація припинена користувачем\r\n");
    EXPECT_TRUE(installed.algorithm->HasErrors());
    ASSERT_FALSE(session_.batches.empty());
    EXPECT_EQ(CarriesInstalledRecordWhole(session_.batches.front()), c.joined);
  }
}

// A signal that comes once the joined round trip ran finds the folder committed: every script and
// the record are reported as run, the folder is recorded, and the signal takes effect after it. One
// whose cancel reaches the server while the last script runs fails the round trip: the folder is
// not recorded and its work is undone.
TEST_F(VersionRecordTest, ASignalDuringTheJoinedRoundTrip) {
  const std::string role = database_.Role();
  struct Case {
    const char* name;
    bool after_the_server;
    Settings settings;
    std::string notes;
    Texts begun;
    size_t records_in_log;
  };
  const Case cases[] = {
      {"after the server ran it",
       true,
       {{"PROGRAM_VERSION_ORVA", "1.0.0.5"}},
       "1,2,3",
       kFirstFolder,
       2},
      // The round trip fails at the cancelled statement; the started record it committed is
      // reported, and the signal is seen as the first script begins, before anything of it.
      {"while the last script runs",
       false,
       {{"PROGRAM_VERSION_ORVA", "1.0.0.4"}, {"UPDATE_VERSION_ORVA", "1.0.0.5"}},
       "",
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    PatchBuilder builder;
    const std::string archive =
        c.after_the_server
            ? ThreeFolders(builder)
            : ThreeFolders(builder, "insert into notes select 3 from pg_sleep(30);\n");
    ExactProgress progress;
    Installed installed = PreparePatch(archive, progress);
    CaughtSignals signals(module_.ossnMain());
    std::thread signaller;
    if (c.after_the_server) {
      session_.after_batch = [](const std::vector<std::string>& batch) {
        if (CarriesInstalledRecord(batch))
          raise(SIGINT);
      };
    } else {
      signaller = std::thread([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline &&
               database_.AdminValue("select count(*) from pg_stat_activity where usename = '" +
                                    role + "' and wait_event = 'PgSleep'") != "1")
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        raise(SIGINT);
      });
    }
    installed.algorithm->Execute();
    if (signaller.joinable())
      signaller.join();
    session_.after_batch = nullptr;

    EXPECT_EQ(CommittedSettings(), c.settings);
    EXPECT_EQ(Notes(), c.notes);
    EXPECT_EQ(progress.StepTexts(0), (Texts{"UPD1.0.0.5"}));
    EXPECT_EQ(progress.StepTexts(1), c.begun);
    const std::string log = progress.Log("UPD1.0.0.5.txt");
    EXPECT_EQ(Occurrences(log, kRecordBanner), c.records_in_log) << log;
    EXPECT_NE(log.find("commit", log.rfind(kRecordBanner)), std::string::npos) << log;
    const std::string errors = progress.Log("ErrantScripts.txt");
    EXPECT_NE(errors.find("Модифікацію перервано сигналом SIGINT"), std::string::npos) << errors;
    // The record went with the scripts, in their round trip.
    ASSERT_FALSE(session_.batches.empty());
    EXPECT_TRUE(CarriesInstalledRecordWhole(session_.batches.front()));
  }
}

// A record that fails in the joined round trip (its block raises, or the server refuses its
// COMMIT for a deferred constraint) stops the run at that folder, which stays unrecorded.
TEST_F(VersionRecordTest, ARecordThatFailsInTheJoinedRoundTripStopsTheRun) {
  database_.Admin("create table once (id integer unique deferrable initially deferred)");
  database_.Admin("alter table once owner to " + database_.Role());
  database_.Admin(
      "create function refuse_version() returns trigger language plpgsql as $$\n"
      "begin\n"
      "  if new.setting_id = 'PROGRAM_VERSION_ORVA' and new.setting_value = '1.0.0.5' then\n"
      "    raise exception 'version refused';\n"
      "  end if;\n"
      "  return new;\n"
      "end $$");
  struct Case {
    const char* name;
    std::string third_script;
    const char* trigger;  // made before the run, dropped after it
    const char* error;
  };
  const Case cases[] = {
      {"its block raises", "insert into notes values (3);\n",
       "create trigger refuse_version before update on dict_setting for each row execute function "
       "refuse_version()",
       "version refused"},
      {"its commit is refused", "insert into once values (1);\ninsert into once values (1);\n",
       nullptr, "once_id_key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    PatchBuilder builder;
    builder.Add("UPD1.0.0.5/010_a.sql", "insert into notes values (1);\n")
        .Add("UPD1.0.0.5/020_b.sql", "insert into notes values (2);\n")
        .Add("UPD1.0.0.5/030_c.sql", c.third_script)
        .Add("UPD1.0.0.6/010_d.sql", "insert into notes values (4);\n");
    if (c.trigger != nullptr)
      database_.Admin(c.trigger);
    ExactProgress progress;
    Installed installed = InstallPatch(builder, Describe(), progress);
    if (c.trigger != nullptr)
      database_.Admin("drop trigger refuse_version on dict_setting");

    EXPECT_EQ(CommittedSettings(),
              (Settings{{"PROGRAM_VERSION_ORVA", "1.0.0.4"}, {"UPDATE_VERSION_ORVA", "1.0.0.5"}}));
    EXPECT_EQ(Notes(), "");
    EXPECT_EQ(progress.StepTexts(0), (Texts{"UPD1.0.0.5"}));
    EXPECT_EQ(installed.algorithm->ErrorText(),
              "Версію 1.0.0.5 не записано: модифікацію зупинено, наступні теки не виконано");
    const std::string errors = progress.Log("ErrantScripts.txt");
    EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    ASSERT_FALSE(session_.batches.empty());
    EXPECT_TRUE(CarriesInstalledRecordWhole(session_.batches.front()));
  }
}

}  // namespace
}  // namespace korvex::test
