// The console commands: help (the command list and each command's detailed help), extract (the
// embedded patch archive to a file), execute (the unattended update run), and backup and restore
// (the cold backup of the product's cluster into a file and back, unattended).
#pragma once

#include <string>

#include "app/console_command.h"

namespace korvex {

class TCMDHelpCommand : public TCustomCMDCommand {
 public:
  TCMDHelpCommand();
  static std::string GetName() { return "help"; }
  static std::string GetDescription() { return "інформація про режими роботи консольного режиму"; }
  static void PrintHelp();
  void Execute() override;

 private:
  const TCMDCommandsList& commands_;
};

class TCMDExtractPatch : public TCustomCMDCommand {
 public:
  static std::string GetName() { return "extract"; }
  static std::string GetDescription() { return "видубуток файлу апдейту "; }
  static void PrintHelp();
  void Execute() override;
};

class TCMDPatchExecute : public TCustomCMDCommand {
 public:
  static std::string GetName() { return "execute"; }
  static std::string GetDescription() { return "виконання апдейту "; }
  static void PrintHelp();
  void Execute() override;
};

// What execute would do, shown (and with a file name written as JSON) without changing the
// database.
class TCMDPatchPlan : public TCustomCMDCommand {
 public:
  static std::string GetName() { return "plan"; }
  static std::string GetDescription() { return "план виконання апдейту без змін у БД"; }
  static void PrintHelp();
  void Execute() override;
};

class TCMDBackupDatabase : public TCustomCMDCommand {
 public:
  static std::string GetName() { return "backup"; }
  static std::string GetDescription() { return "резервна копія бази даних "; }
  static void PrintHelp();
  void Execute() override;
};

class TCMDRestoreDatabase : public TCustomCMDCommand {
 public:
  static std::string GetName() { return "restore"; }
  static std::string GetDescription() { return "відновлення бази даних з резервної копії "; }
  static void PrintHelp();
  void Execute() override;
};

}  // namespace korvex
