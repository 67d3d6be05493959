/*
 * Backs up or restores the product database from the command line, with one shared runner behind
 * both commands. Each Execute passes its worker function to RunWithFile, which reads the file
 * name, runs the worker under an interruption watch and turns a false result into exit code -1.
 * The help texts promise that same code, so the two must change together.
 */
#include <string>

#include "app/commands.h"
#include "platform/command_line.h"
#include "platform/interruption.h"
#include "shared/console_output.h"
#include "update/console_backup.h"
#include "update/patch_executor.h"

namespace korvex {
namespace {

// In `korvex -backup FILE`, parameter 1 is the command and 2 the file.
constexpr size_t kFileParam = 2;

void RunWithFile(bool (*work)(const std::string&)) {
  TConsoleModeScope console_mode;
  std::string file = ParamStr(kFileParam);
  // Checked before the worker is called, so a missing name touches no database.
  if (file.empty()) {
    WriteConsoleLine("Невказано обов'язковий параметр \"ім'я файлу резервної копії\"!");
    SetExitCode(-1);
    return;
  }
  // A signal ends a backup in order (its partial archive removed, the server started again); a
  // restore ends first (a second signal ends the program at once).
  InterruptionWatch watch;
  // Success returns before the interruption check: a restore that completes despite a signal is
  // not reported as interrupted.
  if (work(file))
    return;
  SetExitCode(-1);
  if (InterruptRequested())
    WriteConsoleErrorLine(OperationInterruptionText());
}

void PrintLines(std::initializer_list<const char*> lines) {
  for (const char* line : lines)
    WriteConsoleLine(line);
}

}  // namespace

void TCMDBackupDatabase::PrintHelp() {
  TCustomCMDCommand::PrintHelp();
  PrintLines({"", "Команда створення холодної резервної копії бази даних продукту.", "",
              "Перший параметр обов'язковий: \"ім'я файлу резервної копії\"",
              "Сервер БД на час копіювання зупиняється; наявний файл не замінюється.", "",
              "Приклад:", "korvex -backup /var/backups/product.bkp", "",
              "Якщо резервну копію не створено, код повернення програми -1", ""});
}

void TCMDBackupDatabase::Execute() {
  RunWithFile(&BackupToFile);
}

void TCMDRestoreDatabase::PrintHelp() {
  TCustomCMDCommand::PrintHelp();
  PrintLines({"", "Команда відновлення бази даних продукту з резервної копії.", "",
              "Перший параметр обов'язковий: \"ім'я файлу резервної копії\"",
              "Сервер БД на час відновлення зупиняється.", "",
              "Приклад:", "korvex -restore /var/backups/product.bkp", "",
              "Якщо базу даних не відновлено, код повернення програми -1", ""});
}

void TCMDRestoreDatabase::Execute() {
  RunWithFile(&RestoreFromFile);
}

}  // namespace korvex
