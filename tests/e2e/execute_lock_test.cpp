// One installer per database: two installers started at the same moment, round after round, and
// an installer killed in the middle of its run, whose lock must end with its session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kRounds = 8;

// Both installers start together; their outputs go to files named after each, their exit
// statuses to the output of the shell.
constexpr const char* kTwoAtOnce =
    "\"$0\" -execute \"$1\" >\"$1.out\" 2>\"$1.err\" & first=$!\n"
    "\"$0\" -execute \"$2\" >\"$2.out\" 2>\"$2.err\" & second=$!\n"
    "wait $first; echo $?\n"
    "wait $second; echo $?\n";

void ResetTo1004(ProductSetup& product) {
  product.Database().Admin(
      "update dict_setting set setting_value = '1.0.0.4' where setting_id = "
      "'PROGRAM_VERSION_ORVA';\n"
      "delete from dict_setting where setting_id = 'UPDATE_VERSION_ORVA';\n"
      "drop table if exists e2e_slow");
}

TEST(ExecuteLockTest, OfTwoInstallersStartedTogetherExactlyOneRuns) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_slow");
  const std::string refusal = ConsoleForm("Патч у цю базу даних уже встановлює інший інсталятор");
  int lock_refusals = 0;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ResetTo1004(product);
    std::string first = product.Folder().File("first-" + std::to_string(round) + ".zip");
    std::string second = product.Folder().File("second-" + std::to_string(round) + ".zip");
    ProgramResult run = product.Run("sh", {"-c", kTwoAtOnce, installer, first, second});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> statuses = Lines(run.out);
    ASSERT_EQ(statuses.size(), 2u) << run.out;

    // One runs its steps; the other is refused by the lock, or, when a loaded machine started it
    // only after the first had finished, by the version already installed.
    int ran = 0;
    for (size_t i = 0; i < 2; ++i) {
      const std::string& log = i == 0 ? first : second;
      std::string err = ReadFile(log + ".err");
      if (!ProgressTexts(ReadFile(log + ".out")).empty()) {
        ++ran;
        EXPECT_EQ(statuses[i], "0") << err;
        EXPECT_THAT(err, Not(HasSubstr(refusal)));
      } else if (err.find(refusal) != std::string::npos) {
        ++lock_refusals;
        EXPECT_EQ(statuses[i], std::to_string(kFailedStatus)) << err;
        // The holder is named: its server process, its address and when it connected.
        EXPECT_THAT(err, HasSubstr(ConsoleForm("(процес сервера БД ")));
        EXPECT_THAT(err, HasSubstr(ConsoleForm("адреса локальне з'єднання, з'єднання від ")));
      } else {
        EXPECT_THAT(ReadFile(log + ".out"), HasSubstr(ConsoleForm("Виконання апдейту неможливе.")))
            << err;
      }
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.5");
    EXPECT_EQ(product.Database().AdminValue("select count(*) from e2e_slow"), "1");
  }
  EXPECT_GE(lock_refusals, kRounds / 2) << "the installers hardly ever met";
  EXPECT_THAT(product.TemporaryLeftovers(), ::testing::IsEmpty());
}

TEST(ExecuteLockTest, KilledInstallerLeavesNoLockBehind) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_slow");
  std::string log = product.Folder().File("killed.zip");
  ProgramResult killed = product.Run(
      "sh", {"-c", "\"$0\" -execute \"$1\" >/dev/null 2>&1 & p=$!; sleep 0.5; kill -9 $p; wait $p",
             installer, log});
  EXPECT_EQ(killed.status, 128 + 9);
  // The server ends the killed installer's session once its statement returns.
  for (int i = 0; i < 100 && product.Database().AdminValue(
                                 "select count(*) from pg_stat_activity where usename = '" +
                                 product.Database().Role() + "'") != "0";
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");

  ProgramResult run = product.Run(installer, {"-execute", product.Folder().File("run.zip")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.5");
}

}  // namespace
}  // namespace korvex::test
