// TfrmPatchExecutor, the object that drives one installation of the embedded patch. It owns the
// work folder with the patch written out, the patch parameters, the runner, the backup helper,
// the optional update-handler library and the run log archive, and it is the sink of every
// progress report. What a person sees goes through the view (patch_executor_view.h): the Qt window
// in window mode, TConsoleView for the -execute command. Message dialogs go through
// shared/dialogs.h. Single-threaded; the interface references handed out never own the object:
// it lives until its owner frees it, and freeing it removes the work folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_interfaces.h"
#include "package/patch_params.h"
#include "platform/interruption.h"
#include "platform/patch_signature.h"
#include "platform/payload.h"
#include "shared/interfaces.h"
#include "update/cmd_progress_updater.h"
#include "update/patch_executor_intf.h"
#include "update/patch_executor_view.h"
#include "update/patch_plan.h"
#include "update/progress_display.h"
#include "update/run_log.h"
#include "update/run_result.h"
#include "update/silent_backup_helper.h"

namespace korvex {

class TcRunnerPath;
class TUpdateHandlerMethodMapper;

// The program-wide console-mode flag: while set, the flow shows neither the success message nor
// the failure outcome dialog (every other dialog is still shown).
void SetConsoleMode(bool on);
bool IsConsoleMode();

// Console mode for as long as a console command runs, also when a step raises.
// The refusal when another program holds a session of the target user.
inline constexpr const char* kOtherSessionMessage =
    "До сервера існує з'єднання з іншої програми.\r\nЗакрийте усі програми, що під'єднані "
    "доданого сервера";

struct TConsoleModeScope {
  TConsoleModeScope() { SetConsoleMode(true); }
  ~TConsoleModeScope() { SetConsoleMode(false); }
  TConsoleModeScope(const TConsoleModeScope&) = delete;
  TConsoleModeScope& operator=(const TConsoleModeScope&) = delete;
};

// While it lives, the first signal cancels the statement the product's session runs (the session's
// break): the run notices the request, rolls back and ends in order (interruption.h).
class BreakOnInterruption {
 public:
  explicit BreakOnInterruption(InterruptionWatch& watch);
  ~BreakOnInterruption() { watch_.SetBreakAction({}); }
  BreakOnInterruption(const BreakOnInterruption&) = delete;
  BreakOnInterruption& operator=(const BreakOnInterruption&) = delete;

 private:
  InterruptionWatch& watch_;
};

class TfrmPatchExecutor : public IDataVerifier,
                          public IApplicationParams,
                          public IProgressUpdater,
                          public IParamServerConnection,
                          public IPatchExecutor,
                          public IShowProgress,
                          public IConsoleProgressHost {
 public:
  // Checks the payload's signature against the trusted keys (refusals throw), writes the embedded
  // patch into a new work folder, loads the parameters through the private
  // file "PatchParams.ini" (deleted at once), selects the database engine and sets the logon.
  // The process's data module must exist. Throws when a block is missing or the folder cannot be
  // made; the work folder is removed then too. The blocks come from the running executable unless
  // another payload is given (a window test builds the flow from a patch it packed itself).
  explicit TfrmPatchExecutor(IPatchExecutorView& view, Payload payload = Payload::OfSelf());
  ~TfrmPatchExecutor() override;
  TfrmPatchExecutor(const TfrmPatchExecutor&) = delete;
  TfrmPatchExecutor& operator=(const TfrmPatchExecutor&) = delete;

  // What the signature check found (a refused signature never gets this far).
  const PatchSignatureCheck& Signature() const { return signature_; }

  // IPatchExecutor
  void SetNeedBackup(bool need) override { need_backup_ = need; }
  bool GetNeedBackup() override { return need_backup_; }
  // Once every log handed over is in it.
  std::string GetLogFileName() override {
    run_log_.Wait();
    return run_log_.Path();
  }
  std::string GetLogText() override;
  // The runner's errors, or an error raised by a step of Execute.
  bool HasErrors() override;
  std::string ConnectionError() override { return connection_error_; }
  std::string NothingToDo() override;
  bool WasRefused() override { return refused_; }
  bool Prepare(bool silent) override;
  void Execute() override;

  // What Execute would do, gathered without writing anything (patch_plan.h); `prepared` is what
  // Prepare answered. The session must have been made read-only before Prepare.
  TPatchPlan Plan(bool prepared);
  // The result of an -execute run so far (run_result.h): after Execute, or after a Prepare that
  // did not succeed. `recorder` saw the run's steps.
  TRunResult Result(const TRunRecorder& recorder);
  // Whether the server's drive has room for the unpacked patch; the refusal goes to `message`.
  // Raises when the server key names no folder.
  bool IsHaveFreeSpaceForModification(std::string& message);

  // IDataVerifier: the update handler's consent before each version folder.
  bool Verify() override;

  // IApplicationParams
  void ShowError(const std::string& text) override;
  void LogMessage(const std::string& text) override;
  int AskQuestion(const std::string& text) override;
  std::string GetServerRegistryKey() override;

  // IProgressUpdater (the window's own sink)
  void Start(TProgressParam param) override { display_.Start(param); }
  void Step(TProgressParam param) override { display_.Step(param); }
  // The status line and a memo line.
  void ShowStatus(const std::string& text) override;
  bool IsStopRequested() override { return false; }
  void Finish(int value) override { display_.Finish(value); }
  // Never throws: a failed save is named on stderr.
  void SaveLog(const std::string& name, const std::string& text) override;
  void SaveLogPieces(const std::string& name, const LogPieces& pieces) override;
  void SaveLogEntries(const std::string& name, std::vector<std::string> entries) override;

  // IParamServerConnection
  db::Session& GetSession() override;
  bool Connect() override;
  bool IsLogonUser(const std::string& user) override;

  // IShowProgress, shown by the progress display
  void StartProgress(const std::string& total_caption, const std::string& detail_caption) override {
    display_.StartProgress(total_caption, detail_caption);
  }
  void SetTotalRange(int min, int max, int position) override {
    display_.SetTotalRange(min, max, position);
  }
  void SetDetailRange(int min, int max, int position) override {
    display_.SetDetailRange(min, max, position);
  }
  void SetTotalCaption(const std::string& text) override { display_.SetTotalCaption(text); }
  void SetDetailCaption(const std::string& text) override { display_.SetDetailCaption(text); }
  void SetTotalPosition(int percent) override { display_.SetTotalPosition(percent); }
  void SetDetailPosition(int percent) override { display_.SetDetailPosition(percent); }
  bool IsCanceled() override { return false; }
  void FinishProgress() override { display_.FinishProgress(); }

  // IConsoleProgressHost
  IProgressUpdater& OwnProgressUpdater() override { return *this; }
  IDataVerifier& DataVerifier() override { return *this; }
  void SetProgressOverride(std::unique_ptr<IProgressUpdater> sink) override;

  // The backup helper, for saving its archive beside an error file.
  TSilentBackupHelper& BackupHelper() { return *backup_helper_; }

  // The logon data for a new attempt: the password just typed at start-up once without asking,
  // otherwise the connection dialog. Also the backup helper's logon-data callback.
  bool AskLogin(std::string& user, std::string& password);

  // The error file (error_file.cpp): the run log archive copied where the user chooses, with the
  // backup copied beside it when there is one; each saved copy gets its memo line. Answers whether
  // the error file was saved; a refusal or failure has been reported to the user.
  bool SaveErrorFile();
  // The click of "Зберегти файл помилки...": saves again each time; remembers the first success.
  void SaveLogClick();
  // The run log archive copied beside the program without asking; a failure is named on stderr.
  void SaveErrorFileBesideProgram();
  bool LogSaved() const { return log_saved_; }
  // Whether Execute ran the patch to its end without errors: it is installed, whatever comes after.
  bool Installed() const { return installed_; }
  // The closing rule, asked on every close request: true when the window may close now. After a
  // failed run whose error file was never saved, the user is asked first (save, or leave anyway).
  bool CloseQuery();
  // The watch of the window mode: a signal during the backup cancels it and the run does not
  // start; one during the run breaks its statement, and the failure steps restore the backup.
  // Nobody is left to answer a dialog then: they are not shown, and closing saves the error file
  // beside the program without asking.
  void SetInterruptionWatch(InterruptionWatch& watch) { interruption_watch_ = &watch; }

 private:
  // Removes the work folder when the object ends, also when its construction fails.
  struct WorkFolder {
    ~WorkFolder();
    std::string path;
  };

  void AddMemoLine(const std::string& text);
  bool ConnectInteractive(bool& cancelled);
  bool CheckReady();
  std::string WithRunPlaceholders(const std::string& text) const;
  void RunWithProgress(const std::function<void()>& step);
  // False when the handler refused or failed; `why` (when given) then gets the text shown, or for
  // a plain refusal, which the handler explains itself, the refusal's general text.
  bool CallVerifier(uint8_t event, uint8_t flag, std::string* why = nullptr);
  void LoadVerifier();
  void SuccessSteps();
  void FailureSteps();
  // An error a step raised: shown, kept in the memo and in the run log.
  void ReportRaised(const std::string& text);

  IPatchExecutorView& view_;
  Payload payload_;
  // Checked first: nothing of a refused payload is written out, not even the work folder.
  PatchSignatureCheck signature_;
  WorkFolder work_folder_;
  TPatchExecutorParams params_;
  TRunLog run_log_;
  std::vector<std::string> memo_;
  bool need_backup_ = true;
  bool password_just_entered_ = false;
  bool log_saved_ = false;
  std::string step_error_;
  std::string connection_error_;
  bool refused_ = false;
  bool execute_started_ = false;
  bool installed_ = false;
  std::string refusal_;  // what a refusal of Execute said
  bool backup_taken_ = false;
  bool backup_restored_ = false;
  std::unique_ptr<IProgressUpdater> progress_override_;
  InterruptionWatch* interruption_watch_ = nullptr;
  std::unique_ptr<TcRunnerPath> runner_;
  std::unique_ptr<TSilentBackupHelper> backup_helper_;
  std::unique_ptr<TUpdateHandlerMethodMapper> verifier_;
  TProgressDisplay display_{view_};
};

}  // namespace korvex
