#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "../../support/program_run.h"
#include "../../support/temp_folder.h"
#include "app/window_mode.h"
#include "platform/file_io.h"

namespace korvex {
namespace {

TEST(WindowModuleTest, TheProgramCarriesALibraryImage) {
  std::string_view image = WindowModuleImage();
  ASSERT_GT(image.size(), 4u);
  EXPECT_EQ(image.substr(0, 4),
            "\x7f"
            "ELF");
}

// One copy of the core: the module defines the window's own code only and leaves the core to the
// program that loads it. A module that linked the core in would carry a second data module, script
// output and dialogs slot, which the window would use while the program's own stayed untouched.
TEST(WindowModuleTest, TheModuleLeavesTheCoreToTheProgram) {
  test::TempFolder folder;
  const std::string module = folder.Write("window.so", std::string(WindowModuleImage()));
  test::ProgramResult defined = test::RunProgram({"nm", "-D", "--defined-only", "-C", module});
  ASSERT_EQ(defined.status, 0) << defined.err;
  for (const std::string& line : test::Lines(defined.out)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type;
    std::getline(fields >> std::ws, name);
    // Weak symbols (inline functions, templates) bind to the program's copy when it has one.
    const bool strong = type == "T" || type == "D" || type == "B" || type == "R";
    if (strong && name.starts_with("korvex::")) {
      EXPECT_TRUE(name.starts_with("korvex::ui::")) << line;
    }
  }
  EXPECT_NE(defined.out.find(ui::kRunWindowModeEntry), std::string::npos) << defined.out;

  test::ProgramResult needed = test::RunProgram({"nm", "-D", "--undefined-only", "-C", module});
  ASSERT_EQ(needed.status, 0) << needed.err;
  EXPECT_NE(needed.out.find("korvex::SetMessageDialogs"), std::string::npos) << needed.out;
}

// A library that loads but is not the window module (here one without its entries) is refused
// like one that cannot be loaded, naming what it lacks.
TEST(WindowModuleTest, ALibraryWithoutTheEntriesIsRefused) {
  const std::string sample =
      ReadFileBytes(std::string(KORVEX_FIXTURE_LIBRARIES) + "/platform_sample.so");
  std::string error;
  EXPECT_EQ(WindowModule::Load(sample, &error), nullptr);
  EXPECT_NE(error.find(ui::kWindowSystemOpensEntry), std::string::npos) << error;

  error.clear();
  EXPECT_EQ(WindowModule::Load("no library", &error), nullptr);
  EXPECT_NE(error.find("too short"), std::string::npos) << error;
}

}  // namespace
}  // namespace korvex
