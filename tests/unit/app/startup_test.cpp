#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../../support/program_run.h"
#include "../../support/temp_folder.h"
#include "platform/payload.h"

namespace korvex::test {
namespace {

TEST(StartupTest, WindowModeChecksTheServerFirst) {
  TempFolder folder;
  std::string no_server = folder.Write("empty.ini", "[SOFTWARE\\Other]\nPATH=/x\n");
  std::string server = folder.Write(
      "server.ini", "[SOFTWARE\\Lumera\\InstalledComponents\\SERVER]\nPATH=/opt/brantel\n");

  // Without a display, whatever the desktop running the tests has.
  std::map<std::string, std::string> no_display = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  no_display["KORVEX_REGISTRY"] = no_server;
  ProgramResult refused = RunProgram({KORVEX_EXECUTABLE}, no_display);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, ConsoleForm("Помилка\nВстановлення патчу можливе лише на компьютері зі "
                                     "встановленою БД \"Brantel\".\n"));

  no_display["KORVEX_REGISTRY"] = server;
  ProgramResult window = RunProgram({KORVEX_EXECUTABLE, "-fast"}, no_display);
  EXPECT_EQ(window.status, 1);
  EXPECT_EQ(window.out, "");
  for (const char* command : {"-help", "-execute", "-extract"}) {
    EXPECT_NE(window.err.find(command), std::string::npos) << window.err;
  }
}

// A display nobody serves: the first number from 99 up with neither an X socket nor a lock file
// (xvfb-run -a, which other tests use meanwhile, takes numbers from 99 up as well).
std::string UnservedDisplay() {
  for (int number = 99;; ++number) {
    const std::string n = std::to_string(number);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + n) &&
        !std::filesystem::exists("/tmp/.X" + n + "-lock")) {
      return ":" + n;
    }
  }
}

// Qt ends the process when the display it is given cannot be opened; the program says so instead
// and names the console commands, as it does without a display.
TEST(StartupTest, ADisplayThatCannotBeOpenedIsExplainedNotAborted) {
  TempFolder folder;
  std::string server = folder.Write(
      "server.ini", "[SOFTWARE\\Lumera\\InstalledComponents\\SERVER]\nPATH=/opt/brantel\n");
  const std::string display = UnservedDisplay();
  ProgramResult window = RunProgram({KORVEX_EXECUTABLE, "-fast"}, {{"KORVEX_REGISTRY", server},
                                                                   {"DISPLAY", display},
                                                                   {"WAYLAND_DISPLAY", ""},
                                                                   {"QT_QPA_PLATFORM", ""}});
  EXPECT_EQ(window.status, 1) << window.err;
  EXPECT_EQ(window.out, "");
  EXPECT_EQ(window.err, ConsoleForm("Віконний режим не зміг відкрити дисплей (DISPLAY=" + display +
                                    "). Без нього скористайтесь консольними командами: -help, "
                                    "-execute, -extract.\n"));
}

// The server key is opened for reading and writing: a user who may only read the registry file is
// refused like one without a server. Checked as an unprivileged user, since root may write
// anything.
TEST(StartupTest, AUserWhoCannotWriteTheServerKeyIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the program as another user";
  TempFolder folder;
  std::filesystem::permissions(folder.Path(), std::filesystem::perms(0755));
  std::string registry = folder.Write(
      "registry.ini", "[SOFTWARE\\Lumera\\InstalledComponents\\SERVER]\nPATH=/opt/brantel\n");
  // A copy the other user can reach, wherever the build tree lies.
  std::string program = folder.File("korvex");
  std::filesystem::copy_file(KORVEX_EXECUTABLE, program);
  auto run_as_nobody = [&](std::filesystem::perms mode) {
    std::filesystem::permissions(registry, mode);
    return RunProgram({"runuser", "-u", "nobody", "--", program},
                      {{"KORVEX_REGISTRY", registry}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  };

  ProgramResult read_only = run_as_nobody(std::filesystem::perms(0644));
  EXPECT_EQ(read_only.status, 0);
  EXPECT_NE(read_only.err.find(ConsoleForm("Встановлення патчу можливе лише")), std::string::npos)
      << read_only.err;

  ProgramResult writable = run_as_nobody(std::filesystem::perms(0666));
  EXPECT_EQ(writable.status, 1) << "passes the check and ends in window mode: " << writable.err;
  EXPECT_EQ(writable.err.find(ConsoleForm("Встановлення патчу можливе лише")), std::string::npos);
}

// Only the window module needs Qt: the program itself names none of its libraries, so the loader
// maps none of them for a console command.
TEST(StartupTest, TheProgramNeedsNoQtLibrary) {
  ProgramResult dynamic = RunProgram({"readelf", "-d", KORVEX_EXECUTABLE});
  ASSERT_EQ(dynamic.status, 0) << dynamic.err;
  std::vector<std::string> needed;
  for (const std::string& line : Lines(dynamic.out)) {
    if (line.find("(NEEDED)") != std::string::npos)
      needed.push_back(line);
  }
  EXPECT_FALSE(needed.empty()) << dynamic.out;
  for (const std::string& library : needed)
    EXPECT_EQ(library.find("libQt"), std::string::npos) << library;
}

// A server without Qt's libraries, made in a mount namespace of the test's own: an empty file is
// bound over Qt's core library there, so loading it fails as if it were missing. The console
// commands do not load Qt and still run; the window mode says why it cannot start and names them.
TEST(StartupTest, WithoutQtTheConsoleRunsAndTheWindowModeExplains) {
  if (geteuid() != 0 || RunProgram({"unshare", "-m", "true"}).status != 0)
    GTEST_SKIP() << "needs root and mount namespaces to hide Qt's libraries";
  TempFolder folder;
  std::string server = folder.Write(
      "server.ini", "[SOFTWARE\\Lumera\\InstalledComponents\\SERVER]\nPATH=/opt/brantel\n");
  const std::string hide_qt =
      "qt=$(ldconfig -p | sed -n 's/^[[:space:]]*libQt6Core[.]so[.]6 .*=> //p' | head -n 1)"
      " && [ -n \"$qt\" ] && mount --bind /dev/null \"$qt\" && exec \"$@\"";
  auto without_qt = [&](const std::string& argument) {
    return RunProgram({"unshare", "-m", "sh", "-c", hide_qt, "sh", KORVEX_EXECUTABLE, argument},
                      {{"KORVEX_REGISTRY", server},
                       {"DISPLAY", ":0"},
                       {"WAYLAND_DISPLAY", ""},
                       {"QT_QPA_PLATFORM", ""}});
  };

  ProgramResult help = without_qt("-help");
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out, RunProgram({KORVEX_EXECUTABLE, "-help"}).out);

  ProgramResult window = without_qt("-fast");
  EXPECT_EQ(window.status, 1) << window.err;
  EXPECT_EQ(window.out, "");
  const std::string start = ConsoleForm("Віконний режим не зміг завантажити бібліотеки Qt (");
  EXPECT_EQ(window.err.substr(0, start.size()), start) << window.err;
  EXPECT_NE(window.err.find("libQt6Core.so.6"), std::string::npos) << window.err;
  EXPECT_NE(window.err.find(ConsoleForm(
                "). Без нього скористайтесь консольними командами: -help, -execute, -extract.\n")),
            std::string::npos)
      << window.err;
}

TEST(StartupTest, ExtractSaysSoOnTheBareProgram) {
  ProgramResult extract = RunProgram({KORVEX_EXECUTABLE, "-extract", "/tmp/never-written.pdt"});
  EXPECT_EQ(extract.status, 1);
  EXPECT_EQ(extract.out, "\n") << "only the title's empty line";
  EXPECT_NE(extract.err.find(ConsoleForm(std::string(kNoPayloadMessage))), std::string::npos)
      << extract.err;
}

}  // namespace
}  // namespace korvex::test
