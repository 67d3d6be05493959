#include <filesystem>
#include <future>
#include <string>
#include <system_error>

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

// The run log's copy to LOG, on a thread of its own while the run's result is gathered (a query and
// a walk of the plan, which touch neither file; nothing is written to the console meanwhile, so a
// copy that fails is named where it was before). Its folder is flushed with LOG.json's (Execute).
// Without a thread to spare the copy is made at once.
std::future<bool> CopyRunLogMeanwhile(const std::string& source, const std::string& target) {
  try {
    return std::async(std::launch::async, CopyRunLog, source, target, FileSync::FolderLater);
  } catch (const std::system_error&) {
    std::promise<bool> copied;
    copied.set_value(CopyRunLog(source, target, FileSync::FolderLater));
    return copied.get_future();
  }
}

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
    std::future<bool> copied = CopyRunLogMeanwhile(executor.GetLogFileName(), log_file);
    if (executor.HasErrors() || executor.WasRefused())
      SetExitCode(-1);
    result = window.Result(recorder);
    copied.wait();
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

// LOG.json, then the one folder that holds it and LOG: each file was flushed before its rename,
// and this one flush makes both renames last (LOG's first, as LOG.json names it) before the
// command gives its exit status. It is made even when LOG.json could not be written, for LOG's.
void WriteResultBeside(const TRunResult& result, const std::string& log_file) {
  WriteRunResult(result, log_file + ".json", FileSync::FolderLater);
  SyncFolderOf(log_file);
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
    WriteResultBeside(result, log_file);
    throw;
  }
  result.exit_status = ExitCode() & 0xFF;
  WriteResultBeside(result, log_file);
  // A signal that came after the patch was committed (during the maintenance) leaves it
  // installed: the status says so, and nothing claims otherwise.
  if (InterruptRequested() && ExitCode() != 0)
    WriteConsoleErrorLine(InterruptionText());
}

}  // namespace korvex
