// The console command framework: the program's registry of command classes, the run of one
// command selected by the first command-line parameter, and the console output every command
// writes through. A command class gives its class-level operations as static members (GetName,
// GetDescription, PrintHelp, CanExecute); the registry holds them as a TCMDCommandClass together
// with a factory, and an instance only runs Execute. Single-threaded, like the whole program.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/console_output.h"  // WriteConsoleLine

namespace korvex {

class TCustomCMDCommand {
 public:
  // Collects NamedParams from the command line.
  TCustomCMDCommand();
  virtual ~TCustomCMDCommand() = default;
  TCustomCMDCommand(const TCustomCMDCommand&) = delete;
  TCustomCMDCommand& operator=(const TCustomCMDCommand&) = delete;

  virtual void Execute() = 0;

  // Class-level defaults; a command class hides them with its own. PrintHelp prints nothing:
  // commands print their detailed help after calling it.
  static void PrintHelp() {}
  static bool CanExecute() { return true; }

  // Every command-line parameter holding "=", as NAME=value with the part before the first "="
  // in upper case.
  std::vector<std::string> NamedParams;
};

// The class-level side of a command class, as the registry keeps it.
struct TCMDCommandClass {
  std::string (*GetName)();
  std::string (*GetDescription)();
  void (*PrintHelp)();
  bool (*CanExecute)();
  std::unique_ptr<TCustomCMDCommand> (*Create)();
};

template <class Command>
TCMDCommandClass CommandClassOf() {
  return {&Command::GetName, &Command::GetDescription, &Command::PrintHelp, &Command::CanExecute,
          []() -> std::unique_ptr<TCustomCMDCommand> { return std::make_unique<Command>(); }};
}

// The registry. Only one may exist in a program: making a second is the AssertionError
// "Single using only".
class TCMDCommandsList {
 public:
  explicit TCMDCommandsList(std::vector<TCMDCommandClass> classes);
  ~TCMDCommandsList();
  TCMDCommandsList(const TCMDCommandsList&) = delete;
  TCMDCommandsList& operator=(const TCMDCommandsList&) = delete;

  const std::vector<TCMDCommandClass>& Classes() const { return classes_; }
  // The first class whose name equals `name` exactly (letter case included); null when none.
  const TCMDCommandClass* Find(std::string_view name) const;

 private:
  std::vector<TCMDCommandClass> classes_;
};

// The program's registry, made on first use with help, extract, execute, backup and restore, in
// this order (the order of lookup and of the help list).
const TCMDCommandsList& CommandsList();

// Runs the first registered command whose switch is the first parameter; false when none is.
bool RunCommandLine();
// Prints the title (product and version when the executable carries version information, then an
// empty line) and runs the command, or says that it was not run when CanExecute answers false.
void RunCommand(const TCMDCommandClass& command_class);

// Waits until the user enters a line; also ends at the end of input, so a caller without a
// terminal never hangs.
void WaitForEnter();

// The program's exit code, which a command may set (0 unless one does).
void SetExitCode(int code);
int ExitCode();

}  // namespace korvex
