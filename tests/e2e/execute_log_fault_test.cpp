// Unattended runs whose run log cannot be written: a size limit (ulimit -f) that the folder's log
// entry exceeds, a LOG in a folder that does not exist, a LOG and a LOG.json that cannot be renamed
// into place, together or one without the other. The run goes on and ends as it ran; the entries
// and files that could be written stay; each loss is named on stderr.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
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

// Neither the log's copy nor LOG.json can be renamed into place (a folder holds each name): the
// run still ends as it ran, each loss is named, and no temporary file stays beside them.
TEST(ExecuteLogFaultTest, CopiesThatCannotBeRenamedIntoPlaceAreNamedAndLeaveNothingBeside) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::string log = product.Folder().File("run-log.zip");
  std::filesystem::create_directories(log);
  std::filesystem::create_directories(log + ".json");
  ProgramResult run = product.Run(installer, {"-execute", log});

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string not_saved = ": Неможливо зберегти файл";
  EXPECT_THAT(run.err,
              HasSubstr(ConsoleForm("Не вдалося записати журнал виконання до " + log + not_saved)));
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm("Не вдалося записати результат виконання до " + log +
                                             ".json" + not_saved)));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.6");
  for (const std::string& folder : {log, log + ".json"})
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
  for (const auto& entry : std::filesystem::directory_iterator(product.Folder().Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

// LOG and LOG.json share the flush of their folder: either one written while the other cannot be
// is complete, and names what it should (LOG.json a missing LOG as null).
struct OneBlockedCase {
  std::string label;
  std::string blocked;  // the name a folder holds: ".json" for LOG.json, "" for LOG
};

class ExecuteOneCopyBlockedTest : public ::testing::TestWithParam<OneBlockedCase> {};

TEST_P(ExecuteOneCopyBlockedTest, TheOtherIsWrittenWholeAndTheLossIsNamed) {
  const bool log_blocked = GetParam().blocked.empty();
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::string log = product.Folder().File("run-log.zip");
  std::filesystem::create_directories(log + GetParam().blocked);
  ProgramResult run = product.Run(installer, {"-execute", log});

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.6");
  const std::string lost =
      log_blocked ? "журнал виконання до " + log : "результат виконання до " + log + ".json";
  EXPECT_THAT(run.err,
              HasSubstr(ConsoleForm("Не вдалося записати " + lost + ": Неможливо зберегти файл")));
  if (log_blocked) {
    nlohmann::json result = nlohmann::json::parse(ReadFile(log + ".json"));
    EXPECT_EQ(result["outcome"], "succeeded");
    EXPECT_TRUE(result["log"].is_null());
  } else {
    EXPECT_THAT(RunLogEntries(log),
                ElementsAre("UPD1.0.0.5.txt", "UPD1.0.0.6.txt", "ServiceScripts.txt"));
  }
  for (const auto& entry : std::filesystem::directory_iterator(product.Folder().Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(EachCopy, ExecuteOneCopyBlockedTest,
                         ::testing::Values(OneBlockedCase{"LogBlocked", ""},
                                           OneBlockedCase{"ResultBlocked", ".json"}),
                         [](const auto& param_info) { return param_info.param.label; });

}  // namespace
}  // namespace korvex::test
