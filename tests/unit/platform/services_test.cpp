/*
 * Checks how services are queried, started and stopped in two ways: by command lines from a
 * registry key, and by `systemctl` when there is no such key. In both, a flag file is the
 * service's state and a log file records what ran, so a test can tell a command that failed from
 * one that was not tried. Environment variables, set for the length of a test, point the code at
 * these files.
 */
#include "platform/services.h"

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "../../support/scoped_environment.h"
#include "../../support/temp_folder.h"
#include "platform/errors.h"

namespace korvex {
namespace {

// A "service" that is a flag file, driven by command lines in a registry file of its own; every
// command that runs leaves its name in a log.
class ServiceCommandsTest : public ::testing::Test {
 protected:
  ServiceCommandsTest() : registry_("KORVEX_REGISTRY", folder_.File("registry.ini")) {}

  // Writes a key whose three commands work on the flag file: `test -f` exits with 0 while the file
  // exists, which means running. The start command is a parameter, so `touch` makes the start
  // succeed and `false` makes it fail. Either way `echo` logs the attempt first, and the shell
  // answers with the exit code of the last command.
  void Configure(const std::string& start_command) {
    // Quoted for the shell. These quotes do not enclose a whole INI value, so the INI reader
    // leaves them in.
    std::string flag = "'" + folder_.File("running") + "'";
    std::string log = "'" + folder_.File("log") + "'";
    folder_.Write("registry.ini",
                  "[SYSTEM\\CurrentControlSet\\Services\\KorvexDb]\n"
                  "Status=test -f " +
                      flag +
                      "\n"
                      "Start=echo start >> " +
                      log + "; " + start_command + " " + flag +
                      "\n"
                      "Stop=echo stop >> " +
                      log + "; rm " + flag + "\n");
  }
  // The log does not exist until a command has run; answering with an empty string lets a test
  // state that nothing ran.
  std::string Log() const {
    return std::filesystem::exists(folder_.File("log")) ? test::ReadFile(folder_.File("log")) : "";
  }

  // Must stay above `registry_`, whose initializer asks the folder for a path; members are built
  // in the order they are declared.
  test::TempFolder folder_;
  test::ScopedEnvironment registry_;
};

TEST_F(ServiceCommandsTest, StartsOnlyWhenStoppedAndStopsOnlyWhenRunning) {
  Configure("touch");
  EXPECT_TRUE(IsServiceInState("KorvexDb", kServiceStopped));
  EXPECT_FALSE(IsServiceInState("KorvexDb", kServiceRunning));
  // Already stopped, so the answer is false and the empty log shows that the stop command was not
  // run.
  EXPECT_FALSE(StopServiceByCommand("KorvexDb"));
  EXPECT_EQ(Log(), "");

  EXPECT_TRUE(StartServiceByCommand("korvexdb"));  // the key is found in any case
  EXPECT_TRUE(IsServiceInState("KorvexDb", kServiceRunning));
  EXPECT_FALSE(StartServiceByCommand("KorvexDb"));
  EXPECT_EQ(Log(), "start\n");

  EXPECT_TRUE(StopServiceByCommand("KorvexDb"));
  EXPECT_TRUE(IsServiceInState("KorvexDb", kServiceStopped));
  EXPECT_EQ(Log(), "start\nstop\n");
}

TEST_F(ServiceCommandsTest, AFailingStartCommandAnswersFalse) {
  Configure("false");
  EXPECT_FALSE(StartServiceByCommand("KorvexDb"));
  // The entry proves that the start command did run, so the false answer comes from its exit code
  // and not from the state check.
  EXPECT_EQ(Log(), "start\n");
}

TEST_F(ServiceCommandsTest, AKeyWithoutAStatusCommandTellsNoState) {
  folder_.Write("registry.ini", "[SYSTEM\\CurrentControlSet\\Services\\KorvexDb]\nStart=true\n");
  int error = 0;
  EXPECT_FALSE(IsServiceInState("KorvexDb", kServiceStopped, &error));
  EXPECT_EQ(error, ENOENT);
  // `Start=true` would succeed if it were run, so the refusal comes from the unknown state.
  EXPECT_FALSE(StartServiceByCommand("KorvexDb"));
}

// Only the running and stopped constants are accepted as a mode; another number, such as 7, raises
// an assertion and is not answered with false.
TEST_F(ServiceCommandsTest, AnUnknownModeIsAnAssertion) {
  Configure("touch");
  try {
    IsServiceInState("KorvexDb", 7);
    ADD_FAILURE() << "no assertion";
  } catch (const AssertionError& error) {
    EXPECT_STREQ(error.what(),
                 "Разработнику: данный режим проверки для сервиса не предусмотрен\r\n");
  }
}

// Without a registry key the service is a systemd unit; a stand-in systemctl on PATH records its
// arguments and keeps the state in a flag file.
class SystemdServiceTest : public ::testing::Test {
 protected:
  // The folder's `bin` comes first on PATH so that the script is found ahead of a real
  // `systemctl`, and the system folders stay because the script needs `touch` and `rm`. It ends
  // each argument with `|` and each call with a line break, so `start x` is logged as `start|x|`.
  SystemdServiceTest()
      : registry_("KORVEX_REGISTRY", folder_.File("absent.ini")),
        path_("PATH", folder_.Path() + "/bin:/usr/bin:/bin") {
    std::string flag = "'" + folder_.File("running") + "'";
    std::string script =
        folder_.Write("bin/systemctl",
                      "#!/bin/sh\n"
                      "printf '%s|' \"$@\" >> '" +
                          folder_.File("log") + "'; echo >> '" + folder_.File("log") +
                          "'\n"
                          "case \"$1\" in\n"
                          "  is-active) test -f " +
                          flag +
                          " ;;\n"
                          "  start) touch " +
                          flag +
                          " ;;\n"
                          "  stop) rm -f " +
                          flag +
                          " ;;\n"
                          "esac\n");
    // Without the execute bit the search along PATH could not run the script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  test::TempFolder folder_;
  test::ScopedEnvironment registry_;
  test::ScopedEnvironment path_;
};

TEST_F(SystemdServiceTest, AsksSystemctlWithTheNameAsOneArgument) {
  // The blanks and the semicolon would split this name if a shell ever saw it.
  const std::string name = "postgresql@15-main; touch pwned";
  EXPECT_TRUE(StartServiceByCommand(name));
  EXPECT_TRUE(IsServiceInState(name, kServiceRunning));
  EXPECT_TRUE(StopServiceByCommand(name));
  // Five calls are expected: starting asks for the state and then starts, the query asks once, and
  // stopping asks and then stops.
  EXPECT_EQ(test::ReadFile(folder_.File("log")),
            "is-active|--quiet|" + name + "|\n" + "start|" + name + "|\n" + "is-active|--quiet|" +
                name + "|\n" + "is-active|--quiet|" + name + "|\n" + "stop|" + name + "|\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(SystemdService, WithoutSystemctlTheStateIsUnknown) {
  test::TempFolder folder;
  test::ScopedEnvironment registry("KORVEX_REGISTRY", folder.File("absent.ini"));
  // PATH holds nothing but an empty folder, so `systemctl` cannot be found.
  test::ScopedEnvironment path("PATH", folder.Path());
  int error = 0;
  EXPECT_FALSE(IsServiceInState("postgresql", kServiceRunning, &error));
  EXPECT_EQ(error, ENOENT);
  // Unknown is not the same as stopped: both questions are answered with false, and for that
  // reason the start is refused too.
  EXPECT_FALSE(IsServiceInState("postgresql", kServiceStopped));
  EXPECT_FALSE(StartServiceByCommand("postgresql"));
}

}  // namespace
}  // namespace korvex
