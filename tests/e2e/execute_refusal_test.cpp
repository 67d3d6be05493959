// Unattended runs that cannot start: they say why on the console, wait for Enter only while there
// is input (stdin is /dev/null here), write no log file and end with 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::IsEmpty;

struct RefusalCase {
  std::string label;
  std::string installed_version;
  bool with_log_file;
  bool server_down;
  std::vector<std::string> printed;  // after the title's empty line
};

class ExecuteRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ExecuteRefusalTest, SaysWhyAndWritesNoLogFile) {
  const RefusalCase& c = GetParam();
  ProductSetup product(c.installed_version);
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::string log = product.Folder().File("run-log.zip");
  std::map<std::string, std::string> environment;
  // A socket folder without a server: what libpq meets when the database is down.
  if (c.server_down)
    environment["PGHOST"] = product.Folder().File("server");
  std::vector<std::string> arguments = {"-execute"};
  if (c.with_log_file)
    arguments.push_back(log);
  ProgramResult run = product.Run(installer, arguments, environment);

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::string expected = "\n";
  for (const std::string& line : c.printed)
    expected += ConsoleForm(line) + "\n";
  EXPECT_EQ(run.out, expected) << run.err;
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), c.installed_version);
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    CannotStart, ExecuteRefusalTest,
    ::testing::Values(
        RefusalCase{"NoLogFileName",
                    "1.0.0.4",
                    false,
                    false,
                    {"Невказано обов'язковий параметр \"ім'я файлу помилок\"!",
                     "Для завершення натисніть [Enter]"}},
        RefusalCase{"PatchDoesNotFitTheVersion",
                    "1.0.0.2",
                    true,
                    false,
                    {"Виконання апдейту неможливе.",
                     "Поточна версія \"1.0.0.2\" продукту не потрапляє \r\nв діапазон модифікації "
                     "\"1.0.0.4 - 1.0.0.6\"",
                     "Для завершення натисніть [Enter]"}},
        // No reasons: the memo is empty when the logon itself failed.
        RefusalCase{"DatabaseDown",
                    "1.0.0.4",
                    true,
                    true,
                    {"Виконання апдейту неможливе.", "", "Для завершення натисніть [Enter]"}}),
    [](const auto& param_info) { return param_info.param.label; });

}  // namespace
}  // namespace korvex::test
