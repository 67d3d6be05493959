/*
 * Prints the console help, drawn from the command registry. Execute writes a heading, then either
 * lists the registered commands or, when a second parameter is given, shows the detailed help of
 * the command it names, and finally waits for Enter. Names, descriptions and help texts come
 * through the registry's function pointers, so the commands described are not instantiated.
 */
#include <filesystem>

#include "app/commands.h"
#include "platform/command_line.h"
#include "platform/text.h"

namespace korvex {

namespace {

// "%s -%s [-Params]" with the executable's file name, upper-cased in Latin letters only.
std::string UsageLine(const std::string& command) {
  // Drops the folder: a program path of /opt/korvex with command "help" gives "KORVEX -HELP
  // [-Params]".
  std::string program = std::filesystem::path(ParamStr(0)).filename().string();
  return UpperAscii(program + " -" + command + " [-Params]");
}

void PrintCommandList(const TCMDCommandsList& commands) {
  WriteConsoleLine(UsageLine("COMMAND"));
  WriteConsoleLine("");
  WriteConsoleLine("Ключ -COMMAND одна з операцій: ");
  for (const TCMDCommandClass& command_class : commands.Classes()) {
    WriteConsoleLine("  -" + UpperCase(command_class.GetName()) + "   " +
                     command_class.GetDescription());
  }
}

void PrintCommandHelp(const TCMDCommandsList& commands, const std::string& name) {
  const TCMDCommandClass* command_class = commands.Find(name);
  // An unknown name is answered with a message only; the exit code stays as it was.
  if (command_class == nullptr) {
    WriteConsoleLine("Команда " + name + " не підтримується.");
    WriteConsoleLine(
        "Скористайтесь командою HELP щоб дізнатись які команди доступні в командному режимі.");
    return;
  }
  WriteConsoleLine(UsageLine(command_class->GetName()));
  command_class->PrintHelp();
  WriteConsoleLine("");
}

}  // namespace

// Building the registry stores factories without calling them, so CommandsList() never re-enters
// its own initialisation through this constructor.
TCMDHelpCommand::TCMDHelpCommand() : commands_(CommandsList()) {}

void TCMDHelpCommand::PrintHelp() {
  TCustomCMDCommand::PrintHelp();
  for (const char* line :
       {"", "Інформація про можливості використання програми у консольному режимі.", "",
        "Без параметрів:", " друк списку доступних команд", "Параметр \"назва команди\":",
        " друк інформації про певну команду", "Параметр \"HELP\":", " друк цієї сторінки"}) {
    WriteConsoleLine(line);
  }
}

void TCMDHelpCommand::Execute() {
  for (const char* line : {"", "Виконання операцій у консольному режимі.", "", "Інформація", ""}) {
    WriteConsoleLine(line);
  }
  // Parameter 1 is the switch that selected this command, so the name asked about is parameter 2.
  std::string name = ParamStr(2);
  if (name.empty()) {
    PrintCommandList(commands_);
  } else {
    PrintCommandHelp(commands_, name);
  }
  for (const char* line : {"", "", "Для завершення натисніть [Enter]"})
    WriteConsoleLine(line);
  WaitForEnter();
}

}  // namespace korvex
