// The rollout playbook of examples/ansible run against this machine (-c local) and the test
// cluster: it plans, installs and fetches the result, and a refused plan stops it before -execute.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

// Runs the playbook to its end and answers its exit status and output. The files it fetches land
// under `results`, in a folder named after the inventory host, here localhost.
ProgramResult RunPlaybook(ProductSetup& product, const std::string& installer,
                          const std::string& results) {
  TestDatabase& database = product.Database();
  // Handed over as one JSON object, so the nested environment stays a dictionary and paths need no
  // quoting of their own.
  nlohmann::json extra = {{"target", "all"},
                          {"installer", installer},
                          {"work", product.Folder().File("remote")},
                          {"results", results},
                          {"korvex_environment",
                           {{"PGHOST", database.Cluster().host},
                            {"PGPORT", database.Cluster().port},
                            {"PGDATABASE", database.Name()},
                            {"KORVEX_REGISTRY", product.Folder().File("registry.ini")},
                            {"TEMP", product.Folder().File("temp")}}}};
  // The comma after localhost makes Ansible read it as a host list instead of the path of an
  // inventory file. Both Ansible temporary folders are put inside the product's folder, away from
  // the user's home.
  return RunProgram({"ansible-playbook", "-i", "localhost,", "-c", "local", "-e", extra.dump(),
                     KORVEX_SOURCE_DIR "/examples/ansible/rollout.yml"},
                    {{"LC_ALL", "C.UTF-8"},
                     {"ANSIBLE_HOST_KEY_CHECKING", "False"},
                     {"ANSIBLE_LOCAL_TEMP", product.Folder().File("ansible-local")},
                     {"ANSIBLE_REMOTE_TEMP", product.Folder().File("ansible-remote")}});
}

TEST(AnsibleRolloutTest, PlansInstallsAndFetchesTheResult) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::string results = product.Folder().File("results");
  ProgramResult run = RunPlaybook(product, installer, results);
  // Fatal, because the result file parsed below need not exist after a failed rollout.
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.6");
  nlohmann::json result = nlohmann::json::parse(ReadFile(results + "/localhost/run-log.zip.json"));
  EXPECT_EQ(result["outcome"], "succeeded");
  EXPECT_TRUE(std::filesystem::exists(results + "/localhost/run-log.zip"));
  EXPECT_TRUE(std::filesystem::exists(results + "/localhost/plan.json"));
}

TEST(AnsibleRolloutTest, RefusedPlanStopsTheRolloutBeforeExecute) {
  ProductSetup product("1.0.0.2");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::string results = product.Folder().File("results");
  ProgramResult run = RunPlaybook(product, installer, results);
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.2");
  EXPECT_TRUE(std::filesystem::exists(results + "/localhost/plan.json"));
  // The command writes its result on every path, so a missing one shows that -execute was never
  // started, not merely that it failed.
  EXPECT_FALSE(std::filesystem::exists(results + "/localhost/run-log.zip.json"));
}

}  // namespace
}  // namespace korvex::test
