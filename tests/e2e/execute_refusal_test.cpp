// Unattended runs that cannot start: they say why on the console, wait for Enter only while there
// is input (stdin is /dev/null here) and write no log file. A patch that should have been
// installed ends with 255, a failed logon with the database client's reason on stderr; a product
// already at the target says so in one line and ends with 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct RefusalCase {
  std::string label;
  std::string installed_version;
  bool with_log_file;
  bool server_down;
  std::vector<std::string> printed;  // after the title's empty line
  int status = kFailedStatus;
  std::string reason = {};  // on stderr
  bool wrong_password = false;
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
  if (c.wrong_password) {
    product.Database().Admin("alter role \"" + product.Database().Role() +
                             "\" password 'not the one packed'");
  }
  std::vector<std::string> arguments = {"-execute"};
  if (c.with_log_file)
    arguments.push_back(log);
  ProgramResult run = product.Run(installer, arguments, environment);

  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(c.reason));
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
        RefusalCase{"AlreadyAtTheTarget",
                    "1.0.0.6",
                    true,
                    false,
                    {"Оновлення не потрібне: встановлена версія 1.0.0.6 не старіша за версію "
                     "модифікації 1.0.0.6"},
                    0},
        RefusalCase{"NewerThanTheTarget",
                    "1.0.0.10",
                    true,
                    false,
                    {"Оновлення не потрібне: встановлена версія 1.0.0.10 не старіша за версію "
                     "модифікації 1.0.0.6"},
                    0},
        // No reasons in the memo when the logon itself failed; the client's is on stderr.
        RefusalCase{"DatabaseDown",
                    "1.0.0.4",
                    true,
                    true,
                    {"Виконання апдейту неможливе.", "", "Для завершення натисніть [Enter]"},
                    kFailedStatus,
                    "No such file or directory"},
        RefusalCase{"WrongPassword",
                    "1.0.0.4",
                    true,
                    false,
                    {"Виконання апдейту неможливе.", "", "Для завершення натисніть [Enter]"},
                    kFailedStatus,
                    "password authentication failed",
                    true}),
    [](const auto& param_info) { return param_info.param.label; });

}  // namespace
}  // namespace korvex::test
