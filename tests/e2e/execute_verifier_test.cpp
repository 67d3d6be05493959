// Installers that carry an update-handler library and ask for verification: the library is told
// the connection and asked at every stage, and a refusal stops the run where the stage says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct VerifierCase {
  std::string label;
  std::string refused_event;  // "" accepts everything
  int status;
  std::string program_version;
  std::vector<std::string> events;
  std::string message;  // of the run's result; "" for none
};

constexpr const char* kRefusedText =
    "Встановлена версія програми не задовольняє вимогам модифікації.";

// The result's message: "" for null.
std::string ResultMessage(const std::string& log) {
  nlohmann::json result = nlohmann::json::parse(ReadFile(log + ".json"));
  return result["message"].is_null() ? "" : result["message"].get<std::string>();
}

class ExecuteVerifierTest : public ::testing::TestWithParam<VerifierCase> {};

TEST_P(ExecuteVerifierTest, AsksAtEachStageAndStopsOnRefusal) {
  const VerifierCase& c = GetParam();
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller(
      "e2e_two_folders", std::string(KORVEX_FIXTURE_LIBRARIES) + "/verifier_scripted.so");
  std::string log = product.Folder().File("run-log.zip");
  std::string calls = product.Folder().File("verifier-calls.txt");
  ProgramResult run =
      product.Run(installer, {"-execute", log},
                  {{"KORVEX_VERIFIER_LOG", calls}, {"KORVEX_VERIFIER_REFUSE", c.refused_event}});

  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), c.program_version);
  std::vector<std::string> expected = {"connection " + product.Database().Role() + "/" +
                                       product.Database().Password() + "@"};
  for (const std::string& event : c.events)
    expected.push_back(event + " value -1");
  EXPECT_THAT(Lines(ReadFile(calls)), ElementsAreArray(expected));
  if (!c.refused_event.empty()) {
    EXPECT_THAT(run.err, HasSubstr("verifier: the data do not allow event " + c.refused_event));
  }
  EXPECT_EQ(ResultMessage(log), c.message);
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

// A handler that cannot be loaded refuses the run; the result says why, as the dialog did.
TEST(ExecuteVerifierLoadTest, AHandlerThatCannotBeLoadedRefusesTheRunAndSaysWhy) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller(
      "e2e_two_folders", std::string(KORVEX_FIXTURE_LIBRARIES) + "/handler_without_event.so");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});
  EXPECT_EQ(run.status, 255) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_EQ(ResultMessage(log),
            std::string(kRefusedText) + "Невдалося отримати адресу метода HandleEvent");
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

// The disk fills up while the handler is written out to the work folder: the run is refused
// before the database changes, the result names the file, and no part of it stays behind.
TEST(ExecuteVerifierLoadTest, AHandlerThatDoesNotFitOnTheDiskRefusesTheRunAndSaysWhy) {
  ProductSetup product("1.0.0.4");
  const std::string handler = std::string(KORVEX_FIXTURE_LIBRARIES) + "/handler_events.so";
  ASSERT_GT(std::filesystem::file_size(handler), 12u << 10);
  std::string installer = product.BuildInstaller("e2e_two_folders", handler);
  std::string log = product.Folder().File("run-log.zip");
  // 8 KB per file: the patch, its log and LOG.json fit, the handler does not.
  ProgramResult run = product.Run(
      "/bin/bash", {"-c", "ulimit -f 8 && exec \"$0\" \"$@\"", installer, "-execute", log});
  EXPECT_EQ(run.status, 255) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_THAT(ResultMessage(log), HasSubstr(std::string(kRefusedText) + "Помилка запису у файл"));
  EXPECT_THAT(ResultMessage(log), HasSubstr("uh.dll"));
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Stages, ExecuteVerifierTest,
    ::testing::Values(VerifierCase{"AcceptsEveryStage",
                                   "",
                                   0,
                                   "1.0.0.6",
                                   {"event 0 flag 0", "event 1 flag 1", "event 2 flag 1",
                                    "event 2 flag 1", "event 5 flag 0"},
                                   ""},
                      // Before the backup: nothing has changed, and a patch that should have been
                      // installed was not.
                      VerifierCase{
                          "RefusesTheStart", "0", 255, "1.0.0.4", {"event 0 flag 0"}, kRefusedText},
                      // Before the first version folder: the run fails before any script.
                      VerifierCase{"RefusesTheData",
                                   "2",
                                   255,
                                   "1.0.0.4",
                                   {"event 0 flag 0", "event 1 flag 1", "event 2 flag 1",
                                    "event 3 flag 0", "event 4 flag 0"},
                                   ""}),
    [](const auto& param_info) { return param_info.param.label; });

}  // namespace
}  // namespace korvex::test
