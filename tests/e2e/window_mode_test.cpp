// The installer as a person at the server's desktop starts it: without a command it opens its
// window (here on a virtual X server), and closing the window ends the program cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <string>

#include "e2e_installer.h"

namespace korvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// What LeakSanitizer prints when its own tracer fails while it stops the program's threads to look
// for leaks at the end. In sanitized runs this happens about once in forty with the Qt window
// loaded (a fault of the tool, which then finds nothing either way).
constexpr const char* kLeakCheckerFault = "LeakSanitizer has encountered a fatal error";

TEST(WindowModeTest, TheWindowOpensOnADisplayAndClosingItEndsTheProgram) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  std::string session = std::string(KORVEX_SOURCE_DIR) + "/tests/support/window_session.sh";
  std::string suppressions = std::string(KORVEX_SOURCE_DIR) + "/tests/support/lsan.supp";
  const auto run_window = [&] {
    return product.Run("xvfb-run",
                       {"-a", "-s", "-screen 0 1024x768x24", session,
                        "Тестовий продукт: модифікація", installer, "-fast"},
                       {{"LSAN_OPTIONS", "suppressions=" + suppressions}});
  };
  ProgramResult run = run_window();
  // A run whose leak check failed in the tool is made again, once; the second one must pass.
  if (run.err.find(kLeakCheckerFault) != std::string::npos)
    run = run_window();

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("window: Тестовий продукт: модифікація"));
  // Nothing was installed, and the work folder went with the window.
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

// A signal while the window's preparation waits in a logon on a server that never answers: the
// logon is given up, no window or dialog waits for anybody, and the program ends with 255,
// leaving nothing behind.
TEST(WindowModeTest, ASignalWhileTheLogonWaitsEndsTheProgram) {
  ProductSetup product("1.0.0.4");
  std::string installer = product.BuildInstaller("e2e_two_folders");
  SilentServer server(product.Folder().File("silent-server"));
  std::map<std::string, std::string> environment = server.Environment();
  environment["QT_QPA_PLATFORM"] = "offscreen";
  environment["DISPLAY"] = ":0";
  // The signalled program's status is what this test checks; window leaks are checked above.
  environment["LSAN_OPTIONS"] = "detect_leaks=0";
  std::unique_ptr<StartedProgram> started = product.Start(installer, {"-fast"}, environment);
  ASSERT_TRUE(server.TakeLogon()) << "the installer never tried to log on";

  ASSERT_EQ(kill(started->Pid(), SIGTERM), 0);
  const bool ended = EndsWithin(started->Pid(), 30);
  if (!ended)
    kill(started->Pid(), SIGKILL);
  ProgramResult run = started->Wait();
  ASSERT_TRUE(ended) << "the logon went on waiting";

  EXPECT_EQ(run.status, 255) << run.out << run.err;
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

}  // namespace
}  // namespace korvex::test
