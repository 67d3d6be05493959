/*
 * Installs a command line shared by later lookups, each call replacing the last, then queries it
 * by index and by switch name.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(CommandLine, ParametersByIndex) {
  const char* argv[] = {"/opt/korvex", "-execute", "run.log"};
  SetCommandLine(3, argv);
  // The program name is not counted: three arguments give 2, so the last valid index equals the
  // count.
  EXPECT_EQ(ParamCount(), 2u);
  EXPECT_EQ(ParamStr(0), "/opt/korvex");
  EXPECT_EQ(ParamStr(2), "run.log");
  EXPECT_EQ(ParamStr(3), "");
  // With no program name either, the count stays 0 instead of wrapping below zero.
  SetCommandLine(std::vector<std::string>{});
  EXPECT_EQ(ParamCount(), 0u);
  EXPECT_EQ(ParamStr(0), "");
}

TEST(CommandLine, IsSwitchNeedsADashOrSlashAndTheExactName) {
  struct Case {
    const char* parameter;
    bool expected;
  };
  const Case cases[] = {
      {"-help", true},   {"/help", true},   {"-Help", false}, {"help", false}, {"-HELP", false},
      {"--help", false}, {"-helpx", false}, {"-", false},     {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    SetCommandLine({"korvex", c.parameter});
    EXPECT_EQ(IsSwitch(1, "help"), c.expected);
  }
  SetCommandLine({"korvex", "-help"});
  // Index 2 is past the last parameter, which answers false.
  EXPECT_FALSE(IsSwitch(2, "help"));
}

}  // namespace
}  // namespace korvex
