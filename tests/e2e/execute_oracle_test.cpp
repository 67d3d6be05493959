// A patch packed without DatabaseEngine is meant for Oracle. These machines have no Oracle client:
// the installer must say so in the user's words, leave the database and the temporary folder as
// they were, and end with the failure status of -execute. A stand-in client on the loader's path
// shows that the loader's own search finds it (and that a client which cannot make its OCI
// environment is refused as clearly).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct OracleCase {
  std::string label;
  std::string library_path;  // LD_LIBRARY_PATH of the run; empty: a folder without a client
  std::vector<std::string> said;
};

class ExecuteOracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(ExecuteOracleTest, WithoutAUsableClientSaysWhyAndChangesNothing) {
  const OracleCase& c = GetParam();
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders", {}, "");
  std::string log = product.Folder().File("run-log.zip");
  std::string empty = product.Folder().File("no-client");
  std::filesystem::create_directories(empty + "/lib");
  ProgramResult run =
      product.Run(installer, {"-execute", log},
                  {{"ORACLE_HOME", empty},
                   {"LD_LIBRARY_PATH", c.library_path.empty() ? empty : c.library_path}});

  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  for (const std::string& text : c.said)
    EXPECT_THAT(run.err, HasSubstr(ConsoleForm(text))) << c.label;
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    NoClient, ExecuteOracleTest,
    ::testing::Values(
        OracleCase{"NoClientAnywhere",
                   "",
                   {"Не знайдено клієнт Oracle: не завантажилась жодна з бібліотек libclntsh.so",
                    "/no-client/lib (ORACLE_HOME)",
                    "Відповідь завантажувача: libclntsh.so: cannot open shared object file",
                    "Встановіть Oracle Instant Client"}},
        OracleCase{"ClientOnTheLoaderPathWithoutAnEnvironment",
                   std::string(KORVEX_FAKE_OCI) + "/complete",
                   {"Не вдалося створити середовище OCI клієнта Oracle " +
                    std::string(KORVEX_FAKE_OCI) + "/complete/libclntsh.so"}}),
    [](const auto& param_info) { return param_info.param.label; });

}  // namespace
}  // namespace korvex::test
