// Unattended runs interrupted by a signal while the server runs a long statement: the statement is
// cancelled, the folder's work rolled back, the interruption recorded in the run log that reaches
// LOG and in LOG.json, the work folder removed with what was read ahead into it, and the run ends
// with 255.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "../support/random_bytes.h"
#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kLongStatement = "pg_sleep(600)";

// The installer's sessions running the long statement, as the server sees them.
std::string LongStatements(TestDatabase& database) {
  return database
      .AdminValue("select count(*) from pg_stat_activity where state = 'active' and usename = '" +
                  database.Role() + "' and query like '%" + kLongStatement +
                  "%' and pid <> pg_backend_pid()")
      .value_or("");
}

bool WaitForLongStatement(TestDatabase& database) {
  return WaitFor([&database] { return LongStatements(database) == "1"; });
}

// Whether a file that the run reads an item ahead into ("<archive>.ahead", or its temporary file
// while it is written) lies in a work folder under `folder`.
bool HoldsItemReadAhead(const std::string& folder) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().find(".ahead") != std::string::npos)
      return true;
  }
  return false;
}

struct SignalCase {
  int number;
  std::string name;
};

class ExecuteSignalTest : public ::testing::TestWithParam<SignalCase> {};

// What an interrupted run leaves: the status, the console's message, the statement cancelled and
// the folder's work rolled back, the run log with the cancel and the interruption, LOG.json saying
// so, and no work folder.
void ExpectInterrupted(ProductSetup& product, const ProgramResult& run, const std::string& log,
                       const SignalCase& c) {
  EXPECT_EQ(run.status, 255) << run.out << run.err;
  const std::string interrupted = "Модифікацію перервано сигналом " + c.name;
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm(interrupted)));
  // A client that merely went away would leave the server sleeping on.
  EXPECT_EQ(LongStatements(product.Database()), "0");
  EXPECT_FALSE(product.HasTable("e2e_customer"));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_EQ(product.Setting("UPDATE_VERSION_ORVA"), "1.0.0.5");
  ASSERT_TRUE(std::filesystem::exists(log));
  std::string errant = RunLogEntry(log, "ErrantScripts.txt");
  EXPECT_THAT(errant, HasSubstr("canceling statement due to user request"));
  EXPECT_THAT(errant, HasSubstr(interrupted));
  EXPECT_THAT(errant, Not(HasSubstr("after the long statement")));
  nlohmann::json result = nlohmann::json::parse(ReadFile(log + ".json"));
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_EQ(result["exit_status"], 255);
  EXPECT_THAT(result["errors"].get<std::vector<std::string>>(), Contains(interrupted));
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

TEST_P(ExecuteSignalTest, CancelsTheStatementRollsBackAndKeepsTheLog) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_long_statement");
  std::string log = product.Folder().File("run-log.zip");
  std::unique_ptr<StartedProgram> started = product.Start(installer, {"-execute", log});
  ASSERT_TRUE(WaitForLongStatement(product.Database())) << "the long statement never ran";

  auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(started->Pid(), GetParam().number), 0);
  ProgramResult run = started->Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(60));

  ExpectInterrupted(product, run, log, GetParam());
}

// The same interruption while a large BLOB item after the long statement waits, read ahead, in a
// file of the work folder: the run ends exactly so, the item never runs, and its file goes with
// the work folder.
TEST_P(ExecuteSignalTest, AnItemReadAheadMeanwhileGoesWithTheWorkFolder) {
  ProductSetup product("1.0.0.4");
  const std::string patch = product.Folder().File("read-ahead-patch");
  std::filesystem::copy(
      std::string(KORVEX_SOURCE_DIR) + "/tests/fixtures/patches/e2e_long_statement", patch,
      std::filesystem::copy_options::recursive);
  // Not a BLOB archive at all: had it run, the run would have failed on it.
  WriteFile(patch + "/UPD1.0.0.5/030_data.bfb", RandomBytes(16 << 20, 13));
  std::string installer = product.BuildInstallerFrom(patch);
  std::string log = product.Folder().File("run-log.zip");
  std::unique_ptr<StartedProgram> started = product.Start(installer, {"-execute", log});
  ASSERT_TRUE(WaitForLongStatement(product.Database())) << "the long statement never ran";
  ASSERT_TRUE(WaitFor([&] { return HoldsItemReadAhead(product.TemporaryFolder()); }))
      << "the BLOB item was not read ahead";

  ASSERT_EQ(kill(started->Pid(), GetParam().number), 0);
  ProgramResult run = started->Wait();

  ExpectInterrupted(product, run, log, GetParam());
  for (const char* entry : {"ErrantScripts.txt", "UPD1.0.0.5.txt"})
    EXPECT_THAT(RunLogEntry(log, entry), Not(HasSubstr("030_data.bfb"))) << entry;
}

INSTANTIATE_TEST_SUITE_P(EachSignal, ExecuteSignalTest,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto& param_info) { return param_info.param.name; });

// A signal while the logon waits on a server that takes the connection and never answers (the
// patch already unpacked into the work folder): the logon is given up at once, nothing runs, the
// console and LOG.json say why, and the work folder goes.
TEST_P(ExecuteSignalTest, ALogonThatWaitsIsGivenUpAndLeavesNothing) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  SilentServer server(product.Folder().File("silent-server"));
  std::string log = product.Folder().File("run-log.zip");
  std::unique_ptr<StartedProgram> started =
      product.Start(installer, {"-execute", log}, server.Environment());
  ASSERT_TRUE(server.TakeLogon()) << "the installer never tried to log on";

  ASSERT_EQ(kill(started->Pid(), GetParam().number), 0);
  const bool ended = EndsWithin(started->Pid(), 30);
  if (!ended)
    kill(started->Pid(), SIGKILL);
  ProgramResult run = started->Wait();
  ASSERT_TRUE(ended) << "the logon went on waiting";

  const std::string interrupted = "Модифікацію перервано сигналом " + GetParam().name;
  EXPECT_EQ(run.status, 255) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm(interrupted)));
  EXPECT_FALSE(std::filesystem::exists(log));
  nlohmann::json result = nlohmann::json::parse(ReadFile(log + ".json"));
  EXPECT_EQ(result["outcome"], "refused");
  EXPECT_EQ(result["exit_status"], 255);
  EXPECT_EQ(result["message"], interrupted);
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

}  // namespace
}  // namespace korvex::test
