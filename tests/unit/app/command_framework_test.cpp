/*
 * Drives the console command framework in process: how a command reads its parameters, how the
 * registry is built and searched, and how RunCommand takes a command from creation to release. The
 * command line and the registry belong to the whole process, so a test sets or fetches them before
 * it relies on them. Recorder carries results out of commands that RunCommand creates itself.
 */
#include "app/console_command.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/errors.h"

namespace korvex {
namespace {

TEST(CommandFrameworkTest, NamedParamsHoldTheUpperCasedName) {
  struct Probe : TCustomCMDCommand {
    static std::string GetName() { return "probe"; }
    static std::string GetDescription() { return ""; }
    void Execute() override {}
  };
  // The first "=" splits name from value, so "Mode=a=b" keeps "a=b", and "=x" stays with an empty
  // name. Arguments without "=" are left out. The line must be set before the probe is
  // constructed.
  SetCommandLine(
      {"korvex", "-probe", "out.zip", "user=scott", "Mode=a=b", "ім'я=Файл", "=x", "plain"});
  Probe probe;
  EXPECT_EQ(probe.NamedParams,
            (std::vector<std::string>{"USER=scott", "MODE=a=b", "ІМ'Я=Файл", "=x"}));
}

TEST(CommandFrameworkTest, ASecondRegistryIsRefused) {
  const TCMDCommandsList& program = CommandsList();
  ASSERT_EQ(program.Classes().size(), 6u);
  try {
    TCMDCommandsList second({});
    FAIL() << "a second registry was made";
  } catch (const AssertionError& error) {
    EXPECT_EQ(std::string(error.what()), "Single using only");
  }
  EXPECT_EQ(CommandsList().Find("help"), &program.Classes()[0]) << "the first stays usable";
}

TEST(CommandFrameworkTest, RegistryOrderAndExactLookup) {
  std::vector<std::string> names;
  for (const TCMDCommandClass& command_class : CommandsList().Classes()) {
    names.push_back(command_class.GetName());
  }
  // The help listing prints the commands in this same order.
  EXPECT_EQ(names,
            (std::vector<std::string>{"help", "extract", "execute", "plan", "backup", "restore"}));
  EXPECT_EQ(CommandsList().Find("EXECUTE"), nullptr);
  EXPECT_EQ(CommandsList().Find("Help"), nullptr);
}

// A command that records what happened to it.
struct Recorder {
  static inline bool allowed = true;
  static inline bool fail = false;
  static inline int executed = 0;
  // Raised by the constructor and lowered by the destructor, so 0 after a run means nothing
  // leaked.
  static inline int alive = 0;
};

struct RecordingCommand : TCustomCMDCommand {
  RecordingCommand() { ++Recorder::alive; }
  ~RecordingCommand() override { --Recorder::alive; }
  static std::string GetName() { return "record"; }
  static std::string GetDescription() { return "records"; }
  static bool CanExecute() { return Recorder::allowed; }
  void Execute() override {
    // Counted before the throw, so a failing run still gives 1.
    ++Recorder::executed;
    WriteConsoleLine("виконано");
    if (Recorder::fail)
      throw Error("збій команди");
  }
};

TEST(CommandFrameworkTest, RunCommandHonoursCanExecuteAndFreesTheCommand) {
  struct Case {
    bool allowed;
    bool fail;
    int executed;
    std::string out;
  };
  // The leading line break appears even when the command is refused, so it comes from RunCommand.
  const std::vector<Case> cases = {
      {true, false, 1, "\nвиконано\n"},
      {false, false, 0, "\nКоманда не була виконана\n"},
      {true, true, 1, "\nвиконано\n"},
  };
  for (const Case& c : cases) {
    Recorder::allowed = c.allowed;
    Recorder::fail = c.fail;
    Recorder::executed = 0;
    ::testing::internal::CaptureStdout();
    bool raised = false;
    try {
      RunCommand(CommandClassOf<RecordingCommand>());
    } catch (const Error& error) {
      raised = std::string(error.what()) == "збій команди";
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(raised, c.fail) << "the command's error goes on to the entry";
    EXPECT_EQ(Recorder::executed, c.executed);
    EXPECT_EQ(Recorder::alive, 0) << "the instance is freed on every path";
  }
}

}  // namespace
}  // namespace korvex
