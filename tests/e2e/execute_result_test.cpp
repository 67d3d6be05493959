// The machine-readable result LOG + ".json" of -execute, on each path: installed, failed, refused
// before or after the logon, refused by the signature check, and nothing to do.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// Uses EXPECT_TRUE because GoogleTest's ASSERT macros return void and cannot stand in a function
// that returns a value. Text that is not valid JSON makes parse throw, which fails the calling
// test.
Json ResultOf(const std::string& log) {
  EXPECT_TRUE(std::filesystem::exists(log + ".json")) << log;
  return Json::parse(ReadFile(log + ".json"));
}

TEST(ExecuteResultTest, InstalledRunListsEveryFolderAndItem) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  Json result = ResultOf(log);
  EXPECT_EQ(result["outcome"], "succeeded");
  EXPECT_EQ(result["exit_status"], 0);
  EXPECT_EQ(result["version_before"], "1.0.0.4");
  EXPECT_EQ(result["version_after"], "1.0.0.6");
  EXPECT_EQ(result["log"], std::filesystem::absolute(log).string());
  // Pairs that each start with a string become a JSON object, and nullptr becomes null. The whole
  // object is compared, so an extra key fails the check too.
  EXPECT_EQ(result["backup"], Json({{"taken", false}, {"restored", false}, {"path", nullptr}}));
  // The size is asserted before indexing. Below, first is a const Json, whose operator[] does not
  // add a missing key as the non-const one does but requires the key to exist.
  ASSERT_EQ(result["folders"].size(), 2u);
  const Json& first = result["folders"][0];
  EXPECT_EQ(first["name"], "UPD1.0.0.5");
  EXPECT_EQ(first["version"], "1.0.0.5");
  EXPECT_EQ(first["status"], "succeeded");
  ASSERT_EQ(first["items"].size(), 2u);
  // Index 1 is the second script in run order, 010 before 020. The name carries its folder and a
  // backslash, as in the progress output.
  EXPECT_EQ(first["items"][1]["name"], "UPD1.0.0.5\\020_customer_more.sql");
  EXPECT_EQ(first["items"][1]["kind"], "script");
  EXPECT_EQ(first["items"][1]["status"], "succeeded");
  EXPECT_TRUE(first["items"][1]["first_error"].is_null());
  EXPECT_FALSE(result["service_scripts"].empty());
  EXPECT_TRUE(result["errors"].empty());
}

TEST(ExecuteResultTest, FailedRunNamesTheFailingItemAndItsFirstError) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_failing_script");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});
  // An exit status keeps only the low eight bits, so a program that ends with -1 is seen here as
  // 255.
  ASSERT_EQ(run.status, 255) << run.out << run.err;

  Json result = ResultOf(log);
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_EQ(result["exit_status"], 255);
  const Json& items = result["folders"][0]["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["status"], "succeeded");
  EXPECT_EQ(items[1]["name"], "UPD1.0.0.5\\020_broken.sql");
  EXPECT_EQ(items[1]["status"], "failed");
  // A null first_error would make get throw, so this also proves that the failed item has an error
  // text.
  EXPECT_THAT(items[1]["first_error"].get<std::string>(), HasSubstr("e2e_missing_table"));
  EXPECT_EQ(result["folders"][0]["status"], "failed");
  EXPECT_FALSE(result["errors"].empty());
}

// One run that installs nothing. The version is both the starting point and the value expected
// afterwards. An empty message matches any text, but the result must still hold a string there.
struct RefusalCase {
  std::string label;
  std::string version;
  bool other_session;
  std::string outcome;
  int status;
  std::string message;
};

class ExecuteResultRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ExecuteResultRefusalTest, SaysWhyNothingRan) {
  const RefusalCase& c = GetParam();
  ProductSetup product(c.version);
  std::string installer = product.BuildInstaller("e2e_two_folders");
  // Declared outside the if so that the session stays open during the run, and after product so
  // that it is destroyed before the database setup it came from.
  std::unique_ptr<db::Session> other_program;
  if (c.other_session) {
    other_program = product.Database().NewSession();
    other_program->Connect();
  }
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log});
  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  Json result = ResultOf(log);
  EXPECT_EQ(result["outcome"], c.outcome);
  EXPECT_EQ(result["exit_status"], c.status);
  EXPECT_EQ(result["version_before"], c.version);
  EXPECT_THAT(result["message"].get<std::string>(), HasSubstr(c.message));
  // The list may be empty, but a folder that is named must not have run.
  for (const Json& folder : result["folders"])
    EXPECT_EQ(folder["status"], "not_run");
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), c.version);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExecuteResultRefusalTest,
    ::testing::Values(RefusalCase{"AnotherSession", "1.0.0.4", true, "refused", 255,
                                  "До сервера існує з'єднання з іншої програми."},
                      RefusalCase{"VersionBelowTheRange", "1.0.0.2", false, "refused", 255, ""},
                      RefusalCase{"NothingToDo", "1.0.0.6", false, "succeeded", 0, ""}),
    [](const auto& param_info) { return param_info.param.label; });

// The same patch installs in the first test of this suite; here only the registered public key
// differs, and that key makes a signature mandatory.
TEST(ExecuteResultTest, SignatureRefusalIsARefusalBeforeTheDatabase) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::string keys = product.Folder().File("key");
  // The -W option makes a key pair without a password, so minisign does not stop to ask for one.
  ASSERT_EQ(RunProgram({"minisign", "-G", "-W", "-p", keys + ".pub", "-s", keys}).status, 0);
  std::string registry = product.Folder().Write(
      "signing-registry.ini",
      "[SOFTWARE\\Lumera\\InstalledComponents\\SERVER]\nPATH=" + product.Folder().File("server") +
          "\n[SOFTWARE\\Lumera\\PatchSigning]\nPublicKey1=" + Lines(ReadFile(keys + ".pub")).at(1) +
          "\n");
  std::string log = product.Folder().File("run-log.zip");
  ProgramResult run = product.Run(installer, {"-execute", log}, {{"KORVEX_REGISTRY", registry}});
  EXPECT_EQ(run.status, 255) << run.out << run.err;
  Json result = ResultOf(log);
  EXPECT_EQ(result["outcome"], "refused");
  EXPECT_THAT(result["message"].get<std::string>(), HasSubstr("Патч не підписано"));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  // The refusal leaves no run log, yet LOG.json was read above: the result does not depend on the
  // log being written.
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
}  // namespace korvex::test
