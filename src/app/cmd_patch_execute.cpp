#include <filesystem>
#include <string>

#include "app/commands.h"
#include "platform/command_line.h"
#include "platform/file_io.h"
#include "platform/interruption.h"
#include "platform/patch_signature.h"
#include "shared/console_output.h"
#include "update/cmd_progress_updater.h"
#include "update/console_view.h"
#include "update/patch_executor.h"
#include "update/run_result.h"

namespace korvex {

namespace {

constexpr size_t kLogFileParam = 2;
constexpr const char* kPressEnter = "Для завершення натисніть [Enter]";

// A script that checks the exit status must never take a patch that was not installed for one:
// every run that should have installed it and did not ends with -1 (255), refusals included.
// Only a product already at the patch's target (or newer) ends with 0 without a run.
void RunPatch(const std::string& log_file, InterruptionWatch& watch, TRunResult& result) {
  TConsoleView view;
  TfrmPatchExecutor window(view);
  BreakOnInterruption break_on_interruption(watch);
  TRunRecorder& recorder = TRunRecorder::Install(window, TCMDProgressUpdater::Make(window));
  IPatchExecutor& executor = window;
  if (executor.Prepare(true)) {
    executor.SetNeedBackup(false);
    executor.Execute();
    CopyRunLog(executor.GetLogFileName(), log_file);
    if (executor.HasErrors() || executor.WasRefused())
      SetExitCode(-1);
    result = window.Result(recorder);
    std::error_code error;
    if (std::filesystem::is_regular_file(log_file, error))
      result.log = std::filesystem::absolute(log_file, error).string();
    return;
  }
  result = window.Result(recorder);
  if (std::string nothing_to_do = executor.NothingToDo(); !nothing_to_do.empty()) {
    WriteConsoleLine(nothing_to_do);
    return;
  }
  SetExitCode(-1);
  if (InterruptRequested())
    return;
  if (std::string reason = executor.ConnectionError(); !reason.empty())
    WriteConsoleErrorLine(reason);
  WriteConsoleLine("Виконання апдейту неможливе.");
  WriteConsoleLine(executor.GetLogText());
  WriteConsoleLine(kPressEnter);
  WaitForEnter();
}

}  // namespace

void TCMDPatchExecute::Execute() {
  TConsoleModeScope console_mode;
  std::string log_file = ParamStr(kLogFileParam);
  if (log_file.empty()) {
    SetExitCode(-1);
    WriteConsoleLine("Невказано обов'язковий параметр \"ім'я файлу помилок\"!");
    WriteConsoleLine(kPressEnter);
    WaitForEnter();
    return;
  }
  // A patch that could not even be prepared (no database client, a damaged payload) is a patch
  // that was not installed: the caller learns it from the exit status as from a failed run.
  // Beside the log, on every path from here: LOG + ".json" (run_result.h).
  InterruptionWatch watch;
  TRunResult result;
  try {
    RunPatch(log_file, watch, result);
  } catch (const std::exception& error) {
    SetExitCode(-1);
    result.outcome = dynamic_cast<const PatchSignatureRefusal*>(&error) ? "refused" : "failed";
    result.message = error.what();
    result.errors.push_back(error.what());
    result.exit_status = ExitCode() & 0xFF;
    WriteRunResult(result, log_file + ".json");
    throw;
  }
  result.exit_status = ExitCode() & 0xFF;
  WriteRunResult(result, log_file + ".json");
  // A signal that came after the patch was committed (during the maintenance) leaves it
  // installed: the status says so, and nothing claims otherwise.
  if (InterruptRequested() && ExitCode() != 0)
    WriteConsoleErrorLine(InterruptionText());
}

}  // namespace korvex
