#include <gtest/gtest.h>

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

  ProgramResult refused = RunProgram({KORVEX_EXECUTABLE}, {{"KORVEX_REGISTRY", no_server}});
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, ConsoleForm("Помилка\nВстановлення патчу можливе лише на компьютері зі "
                                     "встановленою БД \"Brantel\".\n"));

  ProgramResult window = RunProgram({KORVEX_EXECUTABLE, "-fast"}, {{"KORVEX_REGISTRY", server}});
  EXPECT_EQ(window.status, 1);
  EXPECT_EQ(window.out, "");
  for (const char* command : {"-help", "-execute", "-extract"}) {
    EXPECT_NE(window.err.find(command), std::string::npos) << window.err;
  }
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
