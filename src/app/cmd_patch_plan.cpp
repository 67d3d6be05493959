/*
 * Shows what an update run would do without changing the database. Execute puts the main data
 * module into read-only mode, prepares the same executor that the execute command uses, and turns
 * its state into a plan. The plan is printed and, if a file is named, also saved as JSON.
 */
#include <string>

#include "app/commands.h"
#include "db/main_data_module.h"
#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "shared/console_output.h"
#include "update/console_view.h"
#include "update/patch_executor.h"
#include "update/patch_plan.h"

namespace korvex {

namespace {

constexpr size_t kJsonFileParam = 2;

}  // namespace

void TCMDPatchPlan::PrintHelp() {
  TCustomCMDCommand::PrintHelp();
  for (const char* line :
       {"", "Команда перегляду плану виконання апдейту.", "",
        "Показує, що виконає команда -execute: встановлену версію, папки, групи та файли патчу,",
        "службові скрипти, інші сеанси, місце на диску та оператори, що не виконуються в "
        "транзакції.",
        "База даних не змінюється: сеанс працює лише на читання.", "",
        "Параметр не обов'язковий: \"ім'я файлу JSON\", куди буде записано той самий план.", "",
        "Приклад:", "korvex.exe -plan c:\\plan.json", "",
        "Код повернення 0, якщо патч буде встановлено або його вже встановлено, інакше -1", ""}) {
    WriteConsoleLine(line);
  }
}

void TCMDPatchPlan::Execute() {
  TConsoleModeScope console_mode;
  std::string json_file = ParamStr(kJsonFileParam);
  // Failure is the starting value, so an exception at any later step still ends the program with
  // -1; RunProgram keeps a status that is already non-zero.
  SetExitCode(-1);
  TConsoleView view;
  TfrmPatchExecutor window(view);
  db::TdmMain& data_module = db::dmMain();
  // A dialect with no read-only statements cannot keep the promise of an unchanged database, so it
  // is refused before Prepare.
  if (data_module.GetDialect().ReadOnlyStatements().empty()) {
    throw Error("Перегляд плану без змін у базі даних для СУБД \"" +
                std::string(data_module.GetDialect().EngineName()) + "\" не передбачено.");
  }
  // Set before the logon, so every transaction of the session is read-only.
  data_module.SetReadOnly(true);
  bool prepared = window.Prepare(true);
  // The plan is built even when Prepare answered false, so the printout also covers a patch that
  // cannot run.
  TPatchPlan plan = window.Plan(prepared);
  for (const std::string& line : PlanLines(plan))
    WriteConsoleLine(line);
  if (!json_file.empty()) {
    DurableFile output(json_file, 0644);
    output.File().Append(PlanJson(plan));
    output.Commit();
  }
  // Comes after the JSON commit: an exception while writing the file leaves -1.
  if (plan.Succeeds())
    SetExitCode(0);
}

}  // namespace korvex
