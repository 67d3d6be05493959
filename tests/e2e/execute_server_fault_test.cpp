// Unattended runs whose database server fails under them: the installer's server process ended
// from another session while a statement, a round trip of small scripts, a BLOB item or a version
// record runs; the server stopped at once, or the installer's server process killed, and the
// server started again for a second run; a lock held by another session; a version record whose
// commit the server refuses. Each run ends failed, says why in the console, the run log and
// LOG.json, and the version rows name only what was committed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "../support/random_bytes.h"
#include "e2e_installer.h"
#include "package/zip_archive.h"

namespace korvex::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kGate = "e2e_gate";
constexpr const char* kConnectionLost = "З'єднання з базою даних втрачено під час модифікації";

// The second folder's first script: its table, and the wait that holds the installer inside the
// run until the test puts a row into the gate table (which the test makes and keeps).
constexpr const char* kOrderScript =
    "create table e2e_order (order_id integer primary key);\n"
    "insert into e2e_order values (10);\n"
    "create function e2e_wait_for_gate() returns void language plpgsql as $$\n"
    "begin\n"
    "  while not exists (select 1 from e2e_gate) loop\n"
    "    perform pg_sleep(0.05);\n"
    "  end loop;\n"
    "end;\n"
    "$$;\n";

// A patch from 1.0.0.4 to 1.0.0.6: UPD1.0.0.5 makes e2e_customer, UPD1.0.0.6 holds e2e_order's
// script and then `items` (name and content).
std::string TwoFolderPatch(ProductSetup& product, const std::map<std::string, std::string>& items) {
  const std::string patch = product.Folder().File("server-fault-patch");
  std::filesystem::remove_all(patch);
  std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/tests/fixtures/patches/e2e_two_folders",
                        patch, std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(patch + "/UPD1.0.0.6");
  std::filesystem::create_directories(patch + "/UPD1.0.0.6");
  WriteFile(patch + "/UPD1.0.0.6/010_order.sql", kOrderScript);
  for (const auto& [name, content] : items)
    WriteFile(patch + "/UPD1.0.0.6/" + name, content);
  return patch;
}

void MakeGate(TestDatabase& database) {
  database.Admin(std::string("create table ") + kGate + " (id integer); grant select on " + kGate +
                 " to public");
}

void OpenGate(TestDatabase& database) {
  database.Admin(std::string("insert into ") + kGate + " values (1)");
}

// The server processes of the installer's role whose current statement contains `text`, with
// `wait` ("" for any) as what they wait on.
std::string InstallerBackends(TestDatabase& database, const std::string& text,
                              const std::string& wait = "") {
  return database
      .AdminValue("select string_agg(pid::text, ',') from pg_stat_activity where usename = '" +
                  database.Role() + "' and state = 'active' and query like '%" + text + "%'" +
                  (wait.empty() ? "" : " and wait_event_type = '" + wait + "'"))
      .value_or("");
}

bool WaitForBackend(TestDatabase& database, const std::string& text, const std::string& wait = "") {
  return WaitFor([&] { return !InstallerBackends(database, text, wait).empty(); });
}

void TerminateInstallerBackends(TestDatabase& database) {
  database.Admin("select pg_terminate_backend(pid, 10000) from pg_stat_activity where usename = '" +
                 database.Role() + "'");
}

nlohmann::json ResultOf(const std::string& log) {
  return nlohmann::json::parse(ReadFile(log + ".json"));
}

// A run that lost its server in the second folder: the first folder stays installed, the second
// one's work and version are not there, and the console, the run log and LOG.json say so.
void ExpectSecondFolderLost(ProductSetup& product, const ProgramResult& run, const std::string& log,
                            const std::string& reason) {
  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm("При модифікації виникли помилки.")));
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm(kConnectionLost)));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.5");
  EXPECT_TRUE(product.HasTable("e2e_customer"));
  EXPECT_FALSE(product.HasTable("e2e_order"));
  ASSERT_TRUE(std::filesystem::exists(log)) << run.out << run.err;
  EXPECT_THAT(RunLogEntry(log, "ErrantScripts.txt"), HasSubstr(reason));
  nlohmann::json result = ResultOf(log);
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_EQ(result["exit_status"], kFailedStatus);
  EXPECT_EQ(result["version_before"], "1.0.0.4");
  // Without its session the run cannot read the version back, and names none.
  EXPECT_TRUE(result["version_after"].is_null()) << result.dump(2);
  ASSERT_EQ(result["folders"].size(), 2u) << result.dump(2);
  EXPECT_EQ(result["folders"][0]["status"], "succeeded");
  EXPECT_NE(result["folders"][1]["status"], "succeeded") << result.dump(2);
  // Nothing ran after the connection was lost: neither the second folder's items after the
  // failed one nor the service scripts.
  for (const nlohmann::json& script : result["service_scripts"])
    EXPECT_EQ(script["status"], "failed") << result.dump(2);
  std::string errors;
  for (const nlohmann::json& error : result["errors"])
    errors += error.get<std::string>() + "\n";
  EXPECT_THAT(errors, HasSubstr(reason));
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

// A BLOB item loading e2e_doc's row 1 with `bytes`.
std::string BlobItem(ProductSetup& product, const std::string& bytes) {
  const std::string path = product.Folder().File("doc.bfb");
  ZipWriter writer(path, ZipWriter::Mode::Create);
  writer.AddBuffer(
      "doc.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<blobs><table table_name=\"e2e_doc\">"
      "<key_field field=\"id\">1</key_field><blob_field field=\"body\">body</blob_field>"
      "</table></blobs>\n");
  writer.AddBuffer("body.vbv", bytes);
  writer.Close();
  return ReadFile(path);
}

struct LostCase {
  std::string label;
  std::map<std::string, std::string> items;
  std::string statement;  // what the installer's server process runs when it is ended
  std::string wait;       // what it waits on then ("" for anything)
};

class ExecuteBackendEndedTest : public ::testing::TestWithParam<LostCase> {};

// The installer's server process is ended from another session while it works in the second
// folder: the run must not go on as if nothing happened, nor record that folder.
TEST_P(ExecuteBackendEndedTest, EndsFailedAndKeepsTheSecondFolderUnrecorded) {
  const LostCase& c = GetParam();
  ProductSetup product("1.0.0.4");
  MakeGate(product.Database());
  std::map<std::string, std::string> items = c.items;
  std::unique_ptr<PgAdmin> lock;
  if (items.count("030_doc.bfb") != 0) {
    items["030_doc.bfb"] = BlobItem(product, RandomBytes(3 << 20, 5));
    // The BLOB's first chunk waits for the large objects of the database.
    lock = std::make_unique<PgAdmin>(product.Database().Cluster(), product.Database().Name());
    lock->Exec("begin; lock table pg_largeobject in exclusive mode");
  }
  std::string installer = product.BuildInstallerFrom(TwoFolderPatch(product, items));
  std::string log = product.Folder().File("run-log.zip");
  std::unique_ptr<StartedProgram> started = product.Start(installer, {"-execute", log});
  ASSERT_TRUE(WaitForBackend(product.Database(), c.statement, c.wait))
      << "the installer never ran " << c.statement;

  TerminateInstallerBackends(product.Database());
  lock.reset();
  OpenGate(product.Database());
  ProgramResult run = started->Wait();

  ExpectSecondFolderLost(product, run, log, "terminating connection due to administrator command");
  EXPECT_EQ(product.Setting("UPDATE_VERSION_ORVA"), "1.0.0.6");
}

const std::string kDocTable =
    "create table e2e_doc (id integer primary key, body bytea);\n"
    "insert into e2e_doc values (1, '\\x00');\n";

INSTANTIATE_TEST_SUITE_P(
    EachMoment, ExecuteBackendEndedTest,
    ::testing::Values(
        LostCase{"AStatementRunningAlone",
                 {{"020_wait.sql",
                   "select e2e_wait_for_gate();\n"
                   "insert into e2e_order values (11);\n"}},
                 "e2e_wait_for_gate",
                 ""},
        LostCase{"ARoundTripOfSmallScripts",
                 {{"020_wait.sql",
                   "do $$ begin perform e2e_wait_for_gate(); end $$;\n"
                   "insert into e2e_order values (11);\n"},
                  {"030_more.sql", "insert into e2e_order values (12);\n"}},
                 "e2e_wait_for_gate",
                 ""},
        LostCase{"ABlobItemStreaming",
                 {{"020_doc.sql", kDocTable}, {"030_doc.bfb", ""}},
                 "lo_from_bytea",
                 "Lock"},
        LostCase{"TheVersionRecord",
                 {{"020_hold.sql",
                   "create function e2e_hold_record() returns trigger language plpgsql as $$\n"
                   "begin\n"
                   "  perform e2e_wait_for_gate();\n"
                   "  return old;\n"
                   "end;\n"
                   "$$;\n"
                   "create trigger e2e_hold_record before delete on dict_setting\n"
                   "  for each row execute function e2e_hold_record();\n"}},
                 "upper(setting_id)",
                 "Timeout"}),
    [](const auto& param_info) { return param_info.param.label; });

enum class ServerFault { kImmediateStop, kBackendKilled };

class ExecuteServerRestartTest : public ::testing::TestWithParam<ServerFault> {};

// The server goes away under the run (stopped at once, or the installer's server process killed,
// which makes the server restart every session) and is started again: the run ends failed in
// good time, and a second run finds the version that was committed and installs the rest.
TEST_P(ExecuteServerRestartTest, TheRunFailsAndASecondRunInstallsTheRest) {
  PrivateCluster cluster;
  ProductSetup product("1.0.0.4", false, cluster.Address());
  // The test clusters acknowledge a commit before its WAL is written, which a server stopped at
  // once loses; a production server does not.
  product.Database().Admin("alter system set synchronous_commit = on");
  product.Database().Admin("select pg_reload_conf()");
  MakeGate(product.Database());
  std::string installer = product.BuildInstallerFrom(
      TwoFolderPatch(product, {{"020_wait.sql",
                                "select e2e_wait_for_gate();\n"
                                "insert into e2e_order values (11);\n"}}));
  std::string log = product.Folder().File("run-log.zip");
  std::unique_ptr<StartedProgram> started = product.Start(installer, {"-execute", log});
  ASSERT_TRUE(WaitForBackend(product.Database(), "e2e_wait_for_gate"));

  if (GetParam() == ServerFault::kImmediateStop) {
    cluster.Crash();
  } else {
    const std::string pid = InstallerBackends(product.Database(), "e2e_wait_for_gate");
    ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
  }
  // A generous bound: a run that waits for a server that is gone never ends on its own.
  const bool ended = EndsWithin(started->Pid(), 120);
  if (!ended)
    kill(started->Pid(), SIGKILL);
  ProgramResult run = started->Wait();
  ASSERT_TRUE(ended) << "the installer went on waiting";
  if (GetParam() == ServerFault::kImmediateStop)
    cluster.Restart();
  product.Database().DropAdminConnection();
  ASSERT_TRUE(WaitFor([&] {
    try {
      product.Database().AdminValue("select 1");
      return true;
    } catch (const std::exception&) {
      product.Database().DropAdminConnection();
      return false;
    }
  })) << "the server did not come back";

  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm(kConnectionLost)));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.5");
  EXPECT_FALSE(product.HasTable("e2e_order"));
  EXPECT_THAT(RunLogEntry(log, "ErrantScripts.txt"),
              HasSubstr("server closed the connection unexpectedly"));
  nlohmann::json result = ResultOf(log);
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_TRUE(result["version_after"].is_null()) << result.dump(2);
  EXPECT_NE(result["folders"][1]["status"], "succeeded") << result.dump(2);

  OpenGate(product.Database());
  ProgramResult again = product.Run(installer, {"-execute", product.Folder().File("again.zip")});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.6");
  EXPECT_EQ(product.Database().AdminValue("select string_agg(order_id::text, ',' order by 1) "
                                          "from e2e_order"),
            "10,11");
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(EachFault, ExecuteServerRestartTest,
                         ::testing::Values(ServerFault::kImmediateStop,
                                           ServerFault::kBackendKilled),
                         [](const auto& param_info) {
                           return param_info.param == ServerFault::kImmediateStop ? "ImmediateStop"
                                                                                  : "BackendKilled";
                         });

// Another session holds a lock on a table the second folder alters: the run waits for it, and a
// signal ends the wait cleanly, the waiting item named last in the progress.
TEST(ExecuteServerFaultTest, ASignalEndsTheWaitForAnotherSessionsLock) {
  ProductSetup product("1.0.0.4");
  MakeGate(product.Database());
  std::string installer = product.BuildInstallerFrom(TwoFolderPatch(
      product, {{"015_wait.sql", "select e2e_wait_for_gate();\n"},
                {"020_alter.sql", "alter table e2e_customer add column note text;\n"}}));
  std::string log = product.Folder().File("run-log.zip");
  std::unique_ptr<StartedProgram> started = product.Start(installer, {"-execute", log});
  ASSERT_TRUE(WaitForBackend(product.Database(), "e2e_wait_for_gate"));
  PgAdmin holder(product.Database().Cluster(), product.Database().Name());
  holder.Exec("begin; lock table e2e_customer in access exclusive mode");
  OpenGate(product.Database());
  ASSERT_TRUE(WaitForBackend(product.Database(), "alter table e2e_customer", "Lock"));

  ASSERT_EQ(kill(started->Pid(), SIGTERM), 0);
  const bool ended = EndsWithin(started->Pid(), 60);
  if (!ended)
    kill(started->Pid(), SIGKILL);
  ProgramResult run = started->Wait();
  holder.Exec("rollback");
  ASSERT_TRUE(ended) << "the signal did not end the wait";

  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm("Модифікацію перервано сигналом SIGTERM")));
  EXPECT_THAT(run.err, Not(HasSubstr(ConsoleForm(kConnectionLost))));
  ASSERT_FALSE(ProgressTexts(run.out).empty());
  EXPECT_EQ(ProgressTexts(run.out).back(), "UPD1.0.0.6\\020_alter.sql");
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.5");
  EXPECT_FALSE(product.HasTable("e2e_order"));
  EXPECT_EQ(product.Database().AdminValue(
                "select count(*) from information_schema.columns where column_name = 'note'"),
            "0");
  EXPECT_THAT(RunLogEntry(log, "ErrantScripts.txt"),
              HasSubstr("canceling statement due to user request"));
  nlohmann::json result = ResultOf(log);
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_EQ(result["version_after"], "1.0.0.5");
}

// A deferred constraint fails the first folder's version record at its COMMIT: the folder's work
// is gone, so neither its version nor a later folder's may be recorded.
TEST(ExecuteServerFaultTest, ACommitTheServerRefusesStopsTheRunAtThatFolder) {
  ProductSetup product("1.0.0.4");
  const std::string patch = TwoFolderPatch(product, {});
  WriteFile(patch + "/UPD1.0.0.5/030_unique.sql",
            "create table e2e_unique (id integer unique deferrable initially deferred);\n"
            "insert into e2e_unique values (1), (1);\n");
  std::string installer = product.BuildInstallerFrom(patch);
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});

  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_FALSE(product.HasTable("e2e_unique"));
  EXPECT_FALSE(product.HasTable("e2e_customer"));
  EXPECT_FALSE(product.HasTable("e2e_order"));
  EXPECT_THAT(RunLogEntry(log, "ErrantScripts.txt"), HasSubstr("e2e_unique_id_key"));
  nlohmann::json result = ResultOf(log);
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_EQ(result["version_after"], "1.0.0.4");
  ASSERT_EQ(result["folders"].size(), 2u);
  EXPECT_EQ(result["folders"][0]["status"], "failed") << result.dump(2);
  EXPECT_EQ(result["folders"][1]["status"], "not_run") << result.dump(2);
  EXPECT_THAT(
      result["errors"].get<std::vector<std::string>>(),
      Contains("Версію 1.0.0.5 не записано: модифікацію зупинено, наступні теки не виконано"));
  EXPECT_THAT(run.err, Not(HasSubstr(ConsoleForm(kConnectionLost))));
}

}  // namespace
}  // namespace korvex::test
