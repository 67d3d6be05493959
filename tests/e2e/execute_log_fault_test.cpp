// Unattended runs whose run log cannot be written: a size limit (ulimit -f) that the folder's log
// entry exceeds, a LOG in a folder that does not exist. The run goes on and ends as it ran; the
// entries that could be written stay; each loss is named on stderr.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(ExecuteLogFaultTest, AnEntryThatCannotBeWrittenDoesNotFailTheRun) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_big_log");
  std::string log = product.Folder().File("run-log.zip");
  // 100 KB per file: the patch and the small entries fit, the folder's big log does not.
  ProgramResult run = product.Run(
      "/bin/bash", {"-c", "ulimit -f 100 && exec \"$0\" \"$@\"", installer, "-execute", log});

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm("Не вдалося записати UPD1.0.0.5.txt до журналу "
                                             "виконання")));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.5");
  EXPECT_TRUE(product.HasTable("e2e_customer"));
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_THAT(RunLogEntries(log), Contains("ServiceScripts.txt"));
  EXPECT_THAT(RunLogEntries(log), Not(Contains("UPD1.0.0.5.txt")));
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

TEST(ExecuteLogFaultTest, ALogFileThatCannotBeWrittenIsNamed) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::string log = product.Folder().File("missing-folder/run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm("Не вдалося записати журнал виконання до " + log)));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.6");
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

}  // namespace
}  // namespace korvex::test
