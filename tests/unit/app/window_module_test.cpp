#include <gtest/gtest.h>

#include <string>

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
