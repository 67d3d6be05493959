/*
 * Implements the command registry and the run of one command. RunCommandLine compares the first
 * parameter with each registered name and hands the first match to RunCommand, which creates the
 * command through its factory, prints the title and executes it. The exit code is kept here as
 * shared state: commands set it and the start-up code reads it afterwards.
 */
#include "app/console_command.h"

#include <cstdio>
#include <iostream>

#include "app/commands.h"
#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/versions.h"

namespace korvex {

namespace {

bool registry_exists = false;
int exit_code = 0;

void PrintTitle() {
  TFileVersionInfo info;
  if (ReadFileVersionInfo(info)) {
    WriteConsoleLine(info.ProductName + " [Версія " + info.FileVersion + "]");
    WriteConsoleLine(info.CompanyName);
  }
  WriteConsoleLine("");
}

}  // namespace

// Only the name is upper-cased, the value keeps its case: "file=C:\a=b" becomes "FILE=C:\a=b",
// split at the first "=".
TCustomCMDCommand::TCustomCMDCommand() {
  for (size_t i = 1; i <= ParamCount(); ++i) {
    std::string param = ParamStr(i);
    size_t equals = param.find('=');
    if (equals == std::string::npos)
      continue;
    NamedParams.push_back(UpperCase(param.substr(0, equals)) + param.substr(equals));
  }
}

TCMDCommandsList::TCMDCommandsList(std::vector<TCMDCommandClass> classes)
    : classes_(std::move(classes)) {
  // When this check throws, the destructor does not run for the rejected object, so the flag of
  // the existing registry stays set.
  Check(!registry_exists, "Single using only");
  registry_exists = true;
}

TCMDCommandsList::~TCMDCommandsList() {
  registry_exists = false;
}

const TCMDCommandClass* TCMDCommandsList::Find(std::string_view name) const {
  for (const TCMDCommandClass& command_class : classes_) {
    if (command_class.GetName() == name)
      return &command_class;
  }
  return nullptr;
}

const TCMDCommandsList& CommandsList() {
  // The order matters: lookup stops at the first match, and help lists the commands in this
  // sequence.
  static const TCMDCommandsList list(
      {CommandClassOf<TCMDHelpCommand>(), CommandClassOf<TCMDExtractPatch>(),
       CommandClassOf<TCMDPatchExecute>(), CommandClassOf<TCMDPatchPlan>(),
       CommandClassOf<TCMDBackupDatabase>(), CommandClassOf<TCMDRestoreDatabase>()});
  return list;
}

bool RunCommandLine() {
  for (const TCMDCommandClass& command_class : CommandsList().Classes()) {
    if (IsSwitch(1, command_class.GetName())) {
      RunCommand(command_class);
      return true;
    }
  }
  return false;
}

void RunCommand(const TCMDCommandClass& command_class) {
  // The instance is made before CanExecute is asked, so a command's constructor runs even when the
  // command is then refused.
  std::unique_ptr<TCustomCMDCommand> command = command_class.Create();
  PrintTitle();
  if (command_class.CanExecute()) {
    command->Execute();
  } else {
    WriteConsoleLine("Команда не була виконана");
  }
}

void WaitForEnter() {
  // Input from a file or a pipe belongs to whoever started the program, not to this prompt.
  if (!InputIsTerminal())
    return;
  std::string ignored;
  std::getline(std::cin, ignored);
}

// The last call wins, so a command may set a failure first and clear it on success, as plan does.
void SetExitCode(int code) {
  exit_code = code;
}

int ExitCode() {
  return exit_code;
}

}  // namespace korvex
