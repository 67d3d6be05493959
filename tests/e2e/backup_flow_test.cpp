// The update flow with the backup on, end to end on a cluster of the test's own: a patch whose
// second folder fails is undone from the cold backup taken before it, the database is exactly as
// before the run, and the server runs. The flow runs in a patch installer made from this test
// program itself (its payload is what the flow reads), started once with the child's filter.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "../support/backup_cluster.h"
#include "../support/program_run.h"
#include "db/main_data_module.h"
#include "e2e_installer.h"
#include "platform/command_line.h"
#include "platform/text.h"
#include "update/cmd_progress_updater.h"
#include "update/console_view.h"
#include "update/patch_executor.h"
#include "update/run_result.h"

namespace korvex::test {
namespace {

using Json = nlohmann::json;

constexpr const char* kChildVariable = "KORVEX_BACKUP_FLOW_CHILD";
constexpr const char* kNoCopy = "-";
constexpr const char* kPackagePassword = "Q7W1E5R9T3Y6U2I8O4P0A5S1D7F3G9";

// The installer's side: the flow as the window drives it, without its widgets. Copies the backup
// where the variable says (when it names a file), prints the run's result and the memo, then
// frees the flow. The archive is there when a backup was taken, and outlives the flow only when
// the database was not restored from it.
TEST(BackupFlowChild, RunsTheFlow) {
  const char* copy = getenv(kChildVariable);
  if (copy == nullptr)
    GTEST_SKIP() << "runs only inside the installer the parent test makes";
  db::TdmMain data_module;
  db::ScopedDataModule installed(data_module);
  TConsoleView view;
  std::string archive;
  bool kept = false;
  {
    TfrmPatchExecutor window(view);
    TRunRecorder& recorder = TRunRecorder::Install(window, TCMDProgressUpdater::Make(window));
    ASSERT_TRUE(window.GetNeedBackup());
    ASSERT_TRUE(window.Prepare(true)) << window.GetLogText();
    window.Execute();
    archive = window.BackupHelper().ArchiveFileName();
    TRunResult result = window.Result(recorder);
    EXPECT_EQ(std::filesystem::exists(archive), result.backup_taken) << archive;
    if (std::string(copy) != kNoCopy) {
      EXPECT_TRUE(window.BackupHelper().CopyBackupTo(copy));
    }
    kept = result.backup_taken && !result.backup_restored && result.outcome == "failed";
    std::cout << "RESULT-BEGIN\n" << RunResultJson(result) << "\nRESULT-END\n";
    std::cout << "MEMO-BEGIN\n" << window.GetLogText() << "\nMEMO-END\n";
  }
  EXPECT_EQ(std::filesystem::exists(archive), kept) << archive;
}

// What the child printed between "NAME-BEGIN\n" and "\nNAME-END".
std::string Printed(const std::string& out, const std::string& name) {
  size_t begin = out.find(name + "-BEGIN\n");
  size_t end = out.find("\n" + name + "-END");
  if (begin == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "the child printed no " << name << "\n" << out;
    return {};
  }
  begin += name.size() + 7;
  return out.substr(begin, end - begin);
}

std::string SelfPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Packs a fixture patch for the cluster's product role onto `base`, with the update handler
// `verifier` when one is named.
std::string PackInstaller(BackupCluster& cluster, const std::string& fixture,
                          const std::string& base, const std::string& name = "installer",
                          const std::string& verifier = {}) {
  const TempFolder& folder = cluster.Folder();
  TestDatabase& database = cluster.Database();
  std::string staged = folder.File(name + "-" + fixture);
  std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/tests/fixtures/patches/" + fixture,
                        staged, std::filesystem::copy_options::recursive);
  WriteFile(staged + "/init.ini", ReplacePlaceholders(ReadFile(staged + "/init.ini"),
                                                      {"@TARGET_USER@"}, {database.Role()}));
  std::string params = folder.Write(
      "params.ini",
      "[Form]\nFormCaption = Тест\nProgName = Тест\n"
      "SchemeLogin = " +
          database.Role() + "\nSchemePassword = " + database.Password() +
          "\nPackagePassword = " + kPackagePassword + "\nDatabaseEngine = postgresql\n" +
          "IsNeedVerify = " + (verifier.empty() ? "0" : "1") + "\n");
  std::string installer = folder.File(name);
  ProgramResult packed =
      RunProgram(PackCommand(KORVEX_PACK, staged, params, installer, base, verifier));
  EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
  return installer;
}

std::map<std::string, std::string> RunEnvironment(BackupCluster& cluster) {
  std::filesystem::create_directories(cluster.Folder().File("temp"));
  return {{"PGHOST", cluster.Database().Cluster().host},
          {"PGPORT", cluster.Database().Cluster().port},
          {"PGDATABASE", cluster.Database().Name()},
          {"KORVEX_REGISTRY", cluster.RegistryPath()},
          {"TEMP", cluster.Folder().File("temp")}};
}

// The product at 1.0.0.4 with a table of customers; answers its dump.
std::string AddCustomers(BackupCluster& cluster) {
  cluster.Exec(
      "insert into dict_setting values ('PROGRAM_VERSION_ORVA', '1.0.0.4');"
      "create table customer (id int primary key, name text);"
      "insert into customer select i, 'customer ' || i from generate_series(1, 500) i;"
      "alter table customer owner to \"" +
      cluster.Database().Role() + "\"");
  return cluster.Dump();
}

// What the child printed of a run of the flow in `installer`, which copies the backup to `copy`.
struct FlowRun {
  std::string memo;
  Json result;
};

FlowRun RunFlow(BackupCluster& cluster, const std::string& installer, const std::string& copy) {
  std::map<std::string, std::string> environment = RunEnvironment(cluster);
  environment[kChildVariable] = copy;
  ProgramResult run =
      RunProgram({installer, "--gtest_filter=BackupFlowChild.RunsTheFlow"}, environment);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  return {Printed(run.out, "MEMO"), Json::parse(Printed(run.out, "RESULT"))};
}

// A run whose patch failed after the backup was taken.
FlowRun RunFailingFlow(BackupCluster& cluster, const std::string& installer,
                       const std::string& copy) {
  FlowRun flow = RunFlow(cluster, installer, copy);
  EXPECT_EQ(flow.result["outcome"], "failed");
  EXPECT_EQ(flow.result["backup"]["taken"], true);
  EXPECT_TRUE(flow.result["backup"]["path"].is_string()) << flow.result.dump();
  return flow;
}

TEST(BackupFlow, AFailedRunIsUndoneFromTheBackupTakenBeforeIt) {
  BackupCluster cluster;
  std::string before = AddCustomers(cluster);

  const TempFolder& folder = cluster.Folder();
  std::string installer = PackInstaller(cluster, "e2e_second_folder_fails", SelfPath());
  std::string copy = folder.File("Backup_copy.bkp");
  auto [memo, result] = RunFailingFlow(cluster, installer, copy);
  EXPECT_EQ(result["backup"]["restored"], true);
  std::string archive = result["backup"]["path"].is_string() ? result["backup"]["path"] : "";
  EXPECT_TRUE(archive.ends_with("/UpdateBackup.bkp")) << archive;

  EXPECT_TRUE(cluster.Dump() == before) << "the database differs from before the run\n" << memo;
  EXPECT_TRUE(cluster.ServerRunning());
  size_t at = 0;
  for (const char* line :
       {"Підготовка до резервного копіювання успішно завершена",
        "Розпочинається процес створення резервної копії",
        "Створення резервної копії успішно завершено.", "Підготовано резервну копію БД.",
        "Підготовка до відновлення з резервної копії успішно завершена",
        "Процес відновлення з резервної копії розпочато",
        "Відновлення з резервної копії успішно завершено",
        "При модифікації виникли помилки!\r\nБазу данних успішно відновлено з резервної копії."}) {
    size_t found = memo.find(line, at);
    EXPECT_NE(found, std::string::npos) << "not in order: " << line << "\n" << memo;
    if (found != std::string::npos)
      at = found;
  }
  EXPECT_EQ(RunProgram({"unzip", "-tq", copy}).status, 0) << "the backup copy is no archive";
  EXPECT_TRUE(std::filesystem::is_empty(folder.File("temp"))) << "the work folder was left";
}

// A restore that cannot be done (here its server will not stop) leaves the database as the failed
// run left it: the backup taken before the run is then all that holds the state before it, so it
// outlives the flow, out of the work folder, the memo and the run's result name it, and -restore
// puts the database back from it.
TEST(BackupFlow, ABackupThatWasNotRestoredIsKeptAndNamed) {
  BackupCluster cluster;
  std::string before = AddCustomers(cluster);
  std::string installer = PackInstaller(cluster, "e2e_second_folder_fails", SelfPath());
  // The backup's stop works; the restore's does nothing.
  std::string stopped = cluster.Folder().File("stopped-once");
  cluster.SetServiceCommand(
      "Stop", "if [ -e '" + stopped + "' ]; then true; else touch '" + stopped + "' && " +
                  PgCtl(cluster.Database().Cluster(), "stop -w -m fast", cluster.DataDirectory()) +
                  "; fi");
  auto [memo, result] = RunFailingFlow(cluster, installer, kNoCopy);
  EXPECT_EQ(result["backup"]["restored"], false);
  ASSERT_TRUE(result["backup"]["path"].is_string());
  std::string kept = result["backup"]["path"];
  EXPECT_EQ(std::filesystem::path(kept).parent_path(), cluster.Folder().File("temp")) << kept;
  EXPECT_NE(memo.find("Операцію перервано. Сервер не вдалося зупинити"), std::string::npos) << memo;
  EXPECT_NE(memo.find("Резервну копію бази даних збережено: " + kept +
                      "\r\nВідновити з неї базу даних можна командою -restore " + kept),
            std::string::npos)
      << memo;
  EXPECT_NE(memo.find("При модифікації виникли помилки."), std::string::npos) << memo;
  // Only the kept archive is left of the run.
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::directory_iterator(cluster.Folder().File("temp")))
    left.push_back(item.path().string());
  EXPECT_EQ(left, std::vector<std::string>{kept});
  EXPECT_EQ(RunProgram({"unzip", "-tq", kept}).status, 0) << "the kept backup is no archive";
  EXPECT_FALSE(cluster.Dump() == before) << "the failed run changed nothing";

  cluster.ResetServiceCommands();
  std::string restorer = PackInstaller(cluster, "e2e_two_folders", KORVEX_EXECUTABLE, "restorer");
  ProgramResult restore = RunProgram({restorer, "-restore", kept}, RunEnvironment(cluster));
  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  EXPECT_TRUE(cluster.Dump() == before) << "the kept backup did not bring the database back";
  EXPECT_TRUE(cluster.ServerRunning());
}

// A restore that raises (here the main session cannot log on again once the restored server runs:
// the role's password was changed as it started) still ends the run in its failure outcome: the
// error is in the memo, the database is not called restored, and its backup is kept and named.
TEST(BackupFlow, ARestoreThatRaisesStillEndsTheRunInItsFailureOutcome) {
  BackupCluster cluster;
  AddCustomers(cluster);
  std::string installer = PackInstaller(cluster, "e2e_second_folder_fails", SelfPath());
  const PgCluster& server = cluster.Cluster().Address();
  // The backup's start starts the server; the restore's changes the password as well.
  std::string started = cluster.Folder().File("started-once");
  std::string psql = AsServerOwner("'" + server.Program("psql") + "' -h '" + server.host + "' -p " +
                                   server.port + " -d postgres -q");
  std::string script = cluster.Folder().Write(
      "start.sh", PgCtl(server, "start -w -t 60 -l '" + cluster.Cluster().Dir() + "/server.log'",
                        cluster.DataDirectory()) +
                      " || exit 1\nif [ -e '" + started + "' ]; then\n  echo \"alter role \\\"" +
                      cluster.Database().Role() + "\\\" password 'changed'\" | " + psql +
                      "\nelse\n  touch '" + started + "'\nfi\n");
  cluster.SetServiceCommand("Start", "sh '" + script + "'");
  auto [memo, result] = RunFailingFlow(cluster, installer, kNoCopy);
  EXPECT_EQ(result["backup"]["restored"], false);
  EXPECT_NE(memo.find("password authentication failed"), std::string::npos) << memo;
  EXPECT_NE(memo.find("Резервну копію бази даних збережено:"), std::string::npos) << memo;
  size_t outcome = memo.find("При модифікації виникли помилки.");
  EXPECT_NE(outcome, std::string::npos) << memo;
  EXPECT_NE(memo.find("Для подолання проблеми передайте файл", outcome), std::string::npos) << memo;
  EXPECT_TRUE(cluster.ServerRunning());
}

// A backup that could not be taken (here its server will not stop) is said so in the log, and the
// run goes on without it, as a run with the switch "fast" does.
TEST(BackupFlow, ARunWhoseBackupWasNotTakenGoesOnAndSaysSo) {
  BackupCluster cluster;
  std::string before = AddCustomers(cluster);
  std::string installer = PackInstaller(cluster, "e2e_two_folders", SelfPath());
  cluster.SetServiceCommand("Stop", "true");
  auto [memo, result] = RunFlow(cluster, installer, kNoCopy);
  EXPECT_EQ(result["outcome"], "succeeded") << memo;
  EXPECT_EQ(result["backup"]["taken"], false);
  EXPECT_NE(memo.find("Операцію перервано. Сервер не вдалося зупинити"), std::string::npos) << memo;
  EXPECT_NE(memo.find("Резервне копіювання не виконано."), std::string::npos) << memo;
  EXPECT_FALSE(cluster.Dump() == before) << "the patch did not run\n" << memo;
  EXPECT_TRUE(cluster.ServerRunning());
}

// The backup restarts the server, which ends the session holding the installer's lock; the flow
// takes the lock again before the run, so a second installer started while the first runs its
// patch is refused by the lock (and not let in to find the first one's session).
TEST(BackupFlow, TheInstallerLockIsTakenAgainAfterTheBackup) {
  BackupCluster cluster;
  cluster.Exec("insert into dict_setting values ('PROGRAM_VERSION_ORVA', '1.0.0.4')");
  std::string installer = PackInstaller(cluster, "e2e_lock_wait", SelfPath());
  std::string second = PackInstaller(cluster, "e2e_lock_wait", KORVEX_EXECUTABLE, "second");
  // The patch waits inside its run until the gate has a row.
  cluster.Exec("create table e2e_gate (x int); grant select on e2e_gate to public");
  std::map<std::string, std::string> environment = RunEnvironment(cluster);
  environment[kChildVariable] = kNoCopy;
  ProgramResult first;
  std::thread running([&] {
    first = RunProgram({installer, "--gtest_filter=BackupFlowChild.RunsTheFlow"}, environment);
  });
  bool waiting = false;
  for (int i = 0; i < 1200 && !waiting; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    try {
      waiting = cluster.Query(
                    "select count(*) from pg_stat_activity where state = 'active' and "
                    "query like '%e2e_gate%' and pid <> pg_backend_pid()") == "1|\n";
    } catch (const std::exception&) {
      // The backup has the server down for a moment.
    }
  }
  ProgramResult refused;
  if (waiting) {
    // Let in, it would wait at the gate too: the time limit keeps the test from hanging.
    refused = RunProgram({"timeout", "60", second, "-execute", cluster.Folder().File("second.zip")},
                         RunEnvironment(cluster));
  }
  for (int i = 0; i < 100; ++i) {
    try {
      cluster.Exec("insert into e2e_gate values (1)");
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  running.join();
  ASSERT_TRUE(waiting) << "the first installer never reached its patch\n" << first.out << first.err;
  EXPECT_EQ(refused.status, 255) << refused.out << refused.err;
  EXPECT_NE(refused.err.find(ConsoleForm("Патч у цю базу даних уже встановлює інший інсталятор")),
            std::string::npos)
      << refused.out << refused.err;

  EXPECT_EQ(first.status, 0) << first.out << first.err;
  Json result = Json::parse(Printed(first.out, "RESULT"));
  EXPECT_EQ(result["outcome"], "succeeded") << Printed(first.out, "MEMO");
  EXPECT_EQ(result["backup"]["taken"], true);
  EXPECT_EQ(cluster.Query("select count(*) from e2e_waited"), "1|\n");
}

// -backup FILE and -restore FILE: the same backup the window would take, unattended.
TEST(BackupCommands, BackUpAndRestoreUnattended) {
  BackupCluster cluster;
  cluster.Exec(
      "create table customer (id int primary key, name text);"
      "insert into customer select i, 'customer ' || i from generate_series(1, 300) i");
  std::string before = cluster.Dump();
  std::string installer = PackInstaller(cluster, "e2e_two_folders", KORVEX_EXECUTABLE);
  std::string archive = cluster.Folder().File("product.bkp");

  ProgramResult backup = RunProgram({installer, "-backup", archive}, RunEnvironment(cluster));
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  EXPECT_NE(backup.out.find(ConsoleForm(">> Архівація")), std::string::npos) << backup.out;
  EXPECT_NE(backup.out.find(ConsoleForm("Створення резервної копії успішно завершено.")),
            std::string::npos);
  EXPECT_TRUE(cluster.ServerRunning());

  // An existing file is not replaced: the question is answered as Escape would.
  ProgramResult again = RunProgram({installer, "-backup", archive}, RunEnvironment(cluster));
  EXPECT_EQ(again.status, 255) << again.out << again.err;

  cluster.Exec("delete from customer where id > 100; create table leftover (x int)");
  ProgramResult restore = RunProgram({installer, "-restore", archive}, RunEnvironment(cluster));
  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  EXPECT_NE(restore.out.find(ConsoleForm("Відновлення з резервної копії успішно завершено")),
            std::string::npos);
  EXPECT_TRUE(cluster.Dump() == before) << "the restored database differs";
  EXPECT_TRUE(cluster.ServerRunning());

  ProgramResult missing =
      RunProgram({installer, "-restore", archive + ".none"}, RunEnvironment(cluster));
  EXPECT_EQ(missing.status, 255);
  EXPECT_NE(missing.err.find(ConsoleForm("Вказаного файлу не існує")), std::string::npos)
      << missing.err;
  ProgramResult no_file = RunProgram({installer, "-backup"}, RunEnvironment(cluster));
  EXPECT_EQ(no_file.status, 255);
  EXPECT_EQ(Lines(no_file.out).back(),
            ConsoleForm("Невказано обов'язковий параметр \"ім'я файлу резервної копії\"!"));
}

// The backup's and the restore's stop marks `marker` once the server is down and then waits
// `pause`, so a signal sent on the mark reaches the command while the server is stopped for it.
void MarkTheStop(BackupCluster& cluster, const std::string& marker, const std::string& pause) {
  cluster.SetServiceCommand(
      "Stop", PgCtl(cluster.Database().Cluster(), "stop -w -m fast", cluster.DataDirectory()) +
                  " && touch '" + marker + "' && sleep " + pause);
}

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 1200; ++i) {
    if (std::filesystem::exists(path))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder))
    names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A signal to -backup while the server is down for it ends the backup in order: no archive nor
// its temporary file is left, the server runs again, and the command names the signal.
TEST(BackupCommands, ASignalWhileTheServerIsDownForABackupEndsItInOrder) {
  BackupCluster cluster;
  std::string installer = PackInstaller(cluster, "e2e_two_folders", KORVEX_EXECUTABLE);
  const std::vector<std::pair<int, std::string>> signals = {
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& [number, name] : signals) {
    SCOPED_TRACE(name);
    std::string folder = cluster.Folder().File("signal-" + name);
    std::filesystem::create_directory(folder);
    MarkTheStop(cluster, folder + "/stopped", "1");
    StartedProgram backup({installer, "-backup", folder + "/product.bkp"}, RunEnvironment(cluster));
    ASSERT_TRUE(WaitForFile(folder + "/stopped")) << "the server was never stopped";
    ASSERT_EQ(kill(backup.Pid(), number), 0);
    ProgramResult run = backup.Wait();
    EXPECT_EQ(run.status, 255) << run.out << run.err;
    EXPECT_NE(run.err.find(ConsoleForm("Операцію перервано сигналом " + name)), std::string::npos)
        << run.err;
    EXPECT_TRUE(cluster.ServerRunning());
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"stopped"});
  }
}

// An installer killed while its backup has the server down (SIGKILL, which nothing can catch)
// leaves a watcher behind that starts the server again, on files the backup only read.
TEST(BackupCommands, ABackupKilledWhileTheServerIsDownHasTheServerStartedAgain) {
  BackupCluster cluster;
  std::string before = AddCustomers(cluster);
  std::string installer = PackInstaller(cluster, "e2e_two_folders", KORVEX_EXECUTABLE);
  std::string marker = cluster.Folder().File("stopped");
  MarkTheStop(cluster, marker, "1");
  StartedProgram backup({installer, "-backup", cluster.Folder().File("product.bkp")},
                        RunEnvironment(cluster));
  ASSERT_TRUE(WaitForFile(marker)) << "the server was never stopped";
  ASSERT_EQ(kill(backup.Pid(), SIGKILL), 0);
  EXPECT_EQ(backup.Wait().status, 128 + SIGKILL);
  // Running, and taking sessions again (a server that has just started is not yet).
  EXPECT_TRUE(WaitFor([&cluster] {
    try {
      cluster.Query("select 1");
      return true;
    } catch (const std::exception&) {
      return false;
    }
  })) << "the server was left stopped";
  EXPECT_TRUE(cluster.Dump() == before) << "the database differs from before the backup";
}

// The installer in its window on a virtual display, "Виконати" clicked; its process id is written
// to `pid_file`, for the signal.
std::unique_ptr<StartedProgram> StartInWindow(
    BackupCluster& cluster, const std::string& installer, const std::string& pid_file,
    const std::map<std::string, std::string>& more_environment = {}) {
  std::map<std::string, std::string> environment = RunEnvironment(cluster);
  environment.insert(more_environment.begin(), more_environment.end());
  // The leak checker's own tracer fails now and then with the Qt window loaded (see
  // window_mode_test.cpp), which would change the status these tests look at; the window's leaks
  // are checked there.
  environment["LSAN_OPTIONS"] = "detect_leaks=0";
  return std::make_unique<StartedProgram>(
      std::vector<std::string>{"xvfb-run", "-a", "-s", "-screen 0 1024x768x24",
                               std::string(KORVEX_SOURCE_DIR) + "/tests/support/window_execute.sh",
                               "Тест", pid_file, installer},
      environment);
}

// SIGTERM to the window's installer and its end: the status, and nothing of the run left but the
// error file beside the program, which names the signal; answers the error file's entries.
std::string TerminateTheWindow(BackupCluster& cluster, StartedProgram& window,
                               const std::string& pid_file) {
  EXPECT_TRUE(WaitForFile(pid_file));
  pid_t pid = std::stoi(ReadFile(pid_file));
  EXPECT_EQ(kill(pid, SIGTERM), 0);
  ProgramResult run = window.Wait();
  // The installer's own status: xvfb-run answers 5 instead when its clean-up fails.
  const bool ended = std::filesystem::exists(pid_file + ".status");
  EXPECT_TRUE(ended) << "the installer's status was not written\n" << run.out << run.err;
  EXPECT_EQ(ended ? ReadFile(pid_file + ".status") : "", "255\n") << run.out << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(cluster.Folder().File("temp"))) << "the work folder stayed";
  std::string error_file = cluster.Folder().File("patch.pdt.out");
  EXPECT_TRUE(std::filesystem::exists(error_file)) << "no error file beside the program";
  std::string entries;
  for (const std::string& name : RunLogEntries(error_file))
    entries += RunLogEntry(error_file, name) + "\n";
  EXPECT_NE(entries.find("Модифікацію перервано сигналом SIGTERM"), std::string::npos) << entries;
  return entries;
}

// Whether the long statement of "e2e_long_statement" ran within a minute.
bool TheLongStatementRuns(BackupCluster& cluster) {
  for (int i = 0; i < 1200; ++i) {
    // The server is down for the backup at first.
    try {
      if (cluster
              .Query("select count(*) from pg_stat_activity where state = 'active' and "
                     "query like '%pg_sleep(600)%' and pid <> pg_backend_pid()")
              .starts_with("1")) {
        return true;
      }
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A signal to the window while the server is down for its backup cancels the backup as a cancel
// does: the server runs again, no archive is left, and the patch never runs.
TEST(WindowSignal, DuringTheBackupLeavesTheDatabaseAsItWas) {
  BackupCluster cluster;
  std::string before = AddCustomers(cluster);
  std::string installer = PackInstaller(cluster, "e2e_two_folders", KORVEX_EXECUTABLE);
  std::string marker = cluster.Folder().File("stopped");
  MarkTheStop(cluster, marker, "2");
  std::string pid_file = cluster.Folder().File("window.pid");
  std::unique_ptr<StartedProgram> window = StartInWindow(cluster, installer, pid_file);
  ASSERT_TRUE(WaitForFile(marker)) << "the server was never stopped";
  TerminateTheWindow(cluster, *window, pid_file);
  EXPECT_TRUE(cluster.ServerRunning());
  EXPECT_TRUE(cluster.Dump() == before) << "the database differs from before the run";
}

// A signal while the patch runs breaks its statement; the failed run is undone from the backup
// taken before it, and the server runs.
TEST(WindowSignal, DuringTheRunIsUndoneFromTheBackup) {
  BackupCluster cluster;
  std::string before = AddCustomers(cluster);
  std::string installer = PackInstaller(cluster, "e2e_long_statement", KORVEX_EXECUTABLE);
  std::string pid_file = cluster.Folder().File("window.pid");
  std::unique_ptr<StartedProgram> window = StartInWindow(cluster, installer, pid_file);
  const bool running = TheLongStatementRuns(cluster);
  if (!running)
    kill(window->Pid(), SIGTERM);
  ASSERT_TRUE(running) << "the long statement never ran\n" << window->Wait().err;
  // The restore stops the server for the files: the one that ran the statement is gone.
  const std::string kStarted = "select pg_postmaster_start_time()";
  std::string started_for_run = cluster.Query(kStarted);
  TerminateTheWindow(cluster, *window, pid_file);
  EXPECT_TRUE(cluster.ServerRunning());
  EXPECT_TRUE(cluster.Dump() == before) << "the database differs from before the run";
  EXPECT_NE(cluster.Query(kStarted), started_for_run) << "the run was not restored";
}

// A second signal ends the installer at once, wherever its run is. The database may be half
// changed then, so its last words say where the backup taken before the run lies, and -restore
// brings the database back from it.
TEST(WindowSignal, ASecondSignalEndsAtOnceAndSaysWhereTheBackupLies) {
  BackupCluster cluster;
  std::string before = AddCustomers(cluster);
  std::string installer = PackInstaller(cluster, "e2e_long_statement", KORVEX_EXECUTABLE);
  std::string pid_file = cluster.Folder().File("window.pid");
  std::unique_ptr<StartedProgram> window = StartInWindow(cluster, installer, pid_file);
  const bool running = TheLongStatementRuns(cluster) && WaitForFile(pid_file);
  pid_t pid = running ? std::stoi(ReadFile(pid_file)) : window->Pid();
  EXPECT_EQ(kill(pid, SIGTERM), 0);
  // Two signals sent at once could reach the program as one.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGTERM);
  ProgramResult run = window->Wait();
  ASSERT_TRUE(running) << "the long statement never ran\n" << run.err;
  const bool ended = std::filesystem::exists(pid_file + ".status");
  EXPECT_EQ(ended ? ReadFile(pid_file + ".status") : "", "255\n") << run.out << run.err;
  // The work folder of the run keeps its backup.
  std::string archive;
  for (const std::string& work : FolderNames(cluster.Folder().File("temp"))) {
    std::string left = cluster.Folder().File("temp/" + work + "/UpdateBackup.bkp");
    if (std::filesystem::exists(left))
      archive = left;
  }
  ASSERT_FALSE(archive.empty()) << "no backup was left in a work folder";
  EXPECT_NE(run.err.find(ConsoleForm("Резервну копію бази даних збережено: " + archive +
                                     "\r\nВідновити з неї базу даних можна командою -restore " +
                                     archive)),
            std::string::npos)
      << run.err;

  std::string restorer = PackInstaller(cluster, "e2e_two_folders", KORVEX_EXECUTABLE, "restorer");
  ProgramResult restore = RunProgram({restorer, "-restore", archive}, RunEnvironment(cluster));
  ASSERT_EQ(restore.status, 0) << restore.out << restore.err;
  EXPECT_TRUE(cluster.Dump() == before) << "the backup did not bring the database back";
}

// A signal that comes once the patch is installed (here while the update handler hears of the
// success) leaves it installed, and the window's status says so, as -execute's does: 0, not 255.
TEST(WindowSignal, AfterThePatchIsInstalledEndsWithSuccess) {
  BackupCluster cluster;
  AddCustomers(cluster);
  std::string installer =
      PackInstaller(cluster, "e2e_two_folders", KORVEX_EXECUTABLE, "installer",
                    std::string(KORVEX_FIXTURE_LIBRARIES) + "/verifier_scripted.so");
  std::string pid_file = cluster.Folder().File("window.pid");
  std::string handler_log = cluster.Folder().File("handler.log");
  std::unique_ptr<StartedProgram> window =
      StartInWindow(cluster, installer, pid_file,
                    {{"KORVEX_VERIFIER_LOG", handler_log}, {"KORVEX_VERIFIER_WAIT", "5"}});
  const bool held = WaitForFile(handler_log + ".waiting");
  if (held && WaitForFile(pid_file)) {
    EXPECT_EQ(kill(std::stoi(ReadFile(pid_file)), SIGTERM), 0);
  }
  // The signal is caught at once; the handler then lets the run go on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  WriteFile(handler_log + ".release", "");
  ProgramResult run = window->Wait();
  ASSERT_TRUE(held) << "the run never reached its success\n" << run.out << run.err;
  const bool ended = std::filesystem::exists(pid_file + ".status");
  EXPECT_EQ(ended ? ReadFile(pid_file + ".status") : "", "0\n") << run.out << run.err;
  EXPECT_EQ(cluster.Query("select setting_value from dict_setting where setting_id = "
                          "'PROGRAM_VERSION_ORVA'"),
            "1.0.0.6|\n");
  EXPECT_TRUE(cluster.ServerRunning());
  EXPECT_TRUE(std::filesystem::is_empty(cluster.Folder().File("temp"))) << "the work folder stayed";
}

// A signal while a dialog of the run waits for its answer (here the one that says the patch was
// installed) closes the dialog as its cancel would: nobody is left to answer it, and the program
// ends, the patch installed.
TEST(WindowSignal, ClosesTheDialogThatWaitsForAnAnswer) {
  BackupCluster cluster;
  AddCustomers(cluster);
  std::string installer = PackInstaller(cluster, "e2e_two_folders", KORVEX_EXECUTABLE);
  std::string pid_file = cluster.Folder().File("window.pid");
  std::unique_ptr<StartedProgram> window =
      StartInWindow(cluster, installer, pid_file, {{"KORVEX_TEST_DIALOG", "Інформація"}});
  const bool shown = WaitForFile(pid_file + ".dialog") && WaitForFile(pid_file);
  pid_t pid = shown ? std::stoi(ReadFile(pid_file)) : window->Pid();
  EXPECT_EQ(kill(pid, SIGTERM), 0);
  const bool ended = EndsWithin(pid, 30);
  if (!ended)
    kill(pid, SIGKILL);
  ProgramResult run = window->Wait();
  ASSERT_TRUE(shown) << "the dialog never appeared\n" << run.out << run.err;
  ASSERT_TRUE(ended) << "the dialog went on waiting";
  const bool has_status = std::filesystem::exists(pid_file + ".status");
  EXPECT_EQ(has_status ? ReadFile(pid_file + ".status") : "", "0\n") << run.out << run.err;
  EXPECT_EQ(cluster.Query("select setting_value from dict_setting where setting_id = "
                          "'PROGRAM_VERSION_ORVA'"),
            "1.0.0.6|\n");
  EXPECT_TRUE(std::filesystem::is_empty(cluster.Folder().File("temp"))) << "the work folder stayed";
}

// Once a restore has stopped the server for the files, a signal waits for its end: the database
// comes back whole and the server runs. An installer killed there leaves the archive, and the
// restore repeated brings the database back.
TEST(BackupCommands, ARestoreSignalledOrKilledWhileTheServerIsDownIsNotLeftHalfDone) {
  BackupCluster cluster;
  cluster.Exec(
      "create table ledger as select g, md5(g::text) as entry from generate_series(1, 400000) g");
  std::string before = cluster.Dump();
  std::string installer = PackInstaller(cluster, "e2e_two_folders", KORVEX_EXECUTABLE);
  std::string archive = cluster.Folder().File("product.bkp");
  ProgramResult backup = RunProgram({installer, "-backup", archive}, RunEnvironment(cluster));
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  // The table's file gets a new name: the restore writes the old one whole.
  auto change = [&cluster] {
    cluster.Exec("update ledger set entry = 'changed'");
    cluster.Exec("vacuum full ledger");
  };

  change();
  std::string marker = cluster.Folder().File("stopped");
  MarkTheStop(cluster, marker, "1");
  {
    StartedProgram restore({installer, "-restore", archive}, RunEnvironment(cluster));
    ASSERT_TRUE(WaitForFile(marker)) << "the server was never stopped";
    ASSERT_EQ(kill(restore.Pid(), SIGTERM), 0);
    ProgramResult run = restore.Wait();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(cluster.ServerRunning());
    EXPECT_TRUE(cluster.Dump() == before) << "the signalled restore did not put the database back";
  }

  change();
  std::filesystem::remove(marker);
  MarkTheStop(cluster, marker, "0");
  {
    StartedProgram restore({installer, "-restore", archive}, RunEnvironment(cluster));
    ASSERT_TRUE(WaitForFile(marker)) << "the server was never stopped";
    ASSERT_EQ(kill(restore.Pid(), SIGKILL), 0);
    EXPECT_EQ(restore.Wait().status, 128 + SIGKILL);
  }
  EXPECT_TRUE(std::filesystem::exists(archive));
  cluster.ResetServiceCommands();
  ProgramResult again = RunProgram({installer, "-restore", archive}, RunEnvironment(cluster));
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_TRUE(cluster.ServerRunning());
  EXPECT_TRUE(cluster.Dump() == before) << "the repeated restore did not put the database back";
}

}  // namespace
}  // namespace korvex::test
