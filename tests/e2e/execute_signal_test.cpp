// Unattended runs interrupted by a signal while the server runs a long statement: the statement is
// cancelled, the folder's work rolled back, the interruption recorded in the run log that reaches
// LOG, the work folder removed, and the run ends with 255.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (LongStatements(database) == "1")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct SignalCase {
  int number;
  std::string name;
};

class ExecuteSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ExecuteSignalTest, CancelsTheStatementRollsBackAndKeepsTheLog) {
  const SignalCase& c = GetParam();
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_long_statement");
  std::string log = product.Folder().File("run-log.zip");
  std::unique_ptr<StartedProgram> started = product.Start(installer, {"-execute", log});
  ASSERT_TRUE(WaitForLongStatement(product.Database())) << "the long statement never ran";

  auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(started->Pid(), c.number), 0);
  ProgramResult run = started->Wait();
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(60));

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
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(EachSignal, ExecuteSignalTest,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace korvex::test
