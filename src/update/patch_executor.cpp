#include "update/patch_executor.h"

#include <array>
#include <exception>
#include <optional>
#include <utility>

#include "db/database_error.h"
#include "db/main_data_module.h"
#include "db/session.h"
#include "engine/runner_path.h"
#include "engine/update_handler.h"
#include "package/update_utils.h"
#include "package/zip_archive.h"
#include "platform/command_line.h"
#include "platform/errors.h"
#include "platform/interruption.h"
#include "platform/payload.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/text.h"
#include "shared/console_output.h"
#include "shared/dialogs.h"
#include "shared/server_registry.h"
#include "update/modification_space.h"

namespace korvex {

namespace {

bool console_mode = false;

constexpr const char* kProgName = "%PROG_NAME%";
constexpr const char* kNextVersion = "%NEXT_VERSION%";
constexpr const char* kLogFile = "%LOG_FILE%";
constexpr const char* kVerifierFileName = "uh.dll";
constexpr const char* kErrorLogName = "Error.txt";

constexpr const char* kConnectionFailed =
    "Неможливо встановити з'єднання з БД зверніться до адміністратора.\r\n\r\nМожливі причини "
    "проблеми: \r\n  - сервіс БД призупинено або він працює некоректно\r\n  - cервер БД не "
    "використовується для обслуговування %PROG_NAME%.";
constexpr const char* kWrongPassword = "Введено невірний пароль. Будь ласка, спробуйте ще раз.";
constexpr const char* kReady = "Все готово для оновлення %PROG_NAME% до версії %NEXT_VERSION%";
constexpr const char* kVerifierRefused =
    "Встановлена версія програми не задовольняє вимогам модифікації.";
constexpr const char* kVerifierFailed = "\r\nВалідація викликала неочікувану помилку:\r\n";
constexpr const char* kSucceeded = "Модифікація успішно виконана";
constexpr const char* kPassOnLogFile =
    "Для подолання проблеми передайте файл %LOG_FILE% до технічної підтримки.";
constexpr const char* kOperationAborted = "Операцію перервано. \r\n";
constexpr const char* kConnectionLost = "З'єднання з базою даних втрачено під час модифікації";

// Indexed by whether a backup was taken and by whether it was restored.
const std::array<const char*, 2> kBackupOutcome = {"Резервне копіювання не виконано.",
                                                   "Підготовано резервну копію БД."};
const std::array<const char*, 2> kFailureOutcome = {
    "При модифікації виникли помилки.",
    "При модифікації виникли помилки!\r\nБазу данних успішно відновлено з резервної копії."};

// Update-handler events.
enum : uint8_t {
  kBeforeBackup = 0,
  kAfterBackup = 1,
  kBeforeFolder = 2,
  kRunFailed = 3,
  kAfterRestore = 4,
  kRunSucceeded = 5,
};

// After a signal nobody is left to answer a dialog: the memo and the run log say it all.
void ErrorDialog(const std::string& text) {
  if (!InterruptRequested())
    ShowMessageDlg(text, MsgKind::Error, mbOK);
}

// What an error raised by a step says, never an empty line.
std::string RaisedText(const std::exception& error) {
  std::string text = error.what();
  return text.empty() ? std::string(kAssertionFailure) : text;
}

// Answers false, with `failure` in `why` when the caller asks for it.
bool Refused(const std::string& failure, std::string* why) {
  if (why != nullptr)
    *why = failure;
  return false;
}

// A log the run log archive could not take: the run goes on, and the console says so.
void ReportUnsavedLog(const std::string& name, const std::exception& error) {
  WriteConsoleErrorLine("Не вдалося записати " + name + " до журналу виконання: " + error.what());
}

}  // namespace

void SetConsoleMode(bool on) {
  console_mode = on;
}

bool IsConsoleMode() {
  return console_mode;
}

BreakOnInterruption::BreakOnInterruption(InterruptionWatch& watch) : watch_(watch) {
  db::Session& session = db::dmMain().ossnMain();
  watch_.SetBreakAction([&session] { session.BreakExecution(); });
}

TfrmPatchExecutor::WorkFolder::~WorkFolder() {
  TUpdateUtils::RemoveWorkFolder(path);
}

TfrmPatchExecutor::TfrmPatchExecutor(IPatchExecutorView& view, Payload payload)
    : view_(view),
      payload_(std::move(payload)),
      signature_(CheckPatchSignature(payload_, Registry())),
      work_folder_{TUpdateUtils::GetWorkFolder()},
      run_log_(work_folder_.path + std::string(kRunLogFileName), ReportUnsavedLog) {
  need_backup_ = !(IsSwitch(1, "fast") || IsSwitch(1, "execute"));
  view_.ShowPage(TPatchPage::Info);

  // A temporary copy: a crash makes it worthless, so it is not flushed to disk.
  payload_.ExtractTo(kPatchBlock, work_folder_.path + std::string(kPatchFileName),
                     FileSync::Temporary);
  TUpdateUtils::LoadParamsThroughFile(payload_.Read(kPatchParamsBlock),
                                      work_folder_.path + std::string(kPatchParamsFileName),
                                      params_);
  view_.SetWindowCaption(params_.FormCaption);
  view_.SetApplicationTitle(params_.FormCaption);
  korvex::SetApplicationTitle(params_.FormCaption);
  view_.SetCaptionText(TUpdateUtils::DecodeLineBreaks(params_.VersionCaption));
  view_.SetDetailText(TUpdateUtils::DecodeLineBreaks(params_.VersionDetail));
  db::TdmMain& data_module = db::dmMain();
  data_module.SelectEngine(params_.DatabaseEngine);
  db::Session& session = data_module.ossnMain();
  session.SetLogonUsername(params_.SchemeLogin);
  session.SetLogonPassword(params_.SchemePassword);
  session.SetLogonDatabase("");

  IProgressFormView& form = view_.ProgressForm();
  form.SetBarLabel(kTotalBar, "Прогрес загалом");
  form.SetBarLabel(kDetailBar, "Підготування до модифікації");
  backup_helper_ = std::make_unique<TSilentBackupHelper>(
      session,
      [this](std::string& user, std::string& password) { return AskLogin(user, password); }, *this,
      *this, *this, work_folder_.path);
}

// The library is unloaded and the backup helper freed before the work folder goes (the members
// end in reverse order of declaration, the work folder last).
TfrmPatchExecutor::~TfrmPatchExecutor() {
  verifier_.reset();
  backup_helper_.reset();
  runner_.reset();
}

void TfrmPatchExecutor::AddMemoLine(const std::string& text) {
  memo_.push_back(text);
  view_.AddMemoLine(text);
}

std::string TfrmPatchExecutor::GetLogText() {
  return Join(memo_, "\r\n");
}

bool TfrmPatchExecutor::HasErrors() {
  return (runner_ != nullptr && runner_->HasErrors()) || !step_error_.empty();
}

std::string TfrmPatchExecutor::NothingToDo() {
  if (runner_ == nullptr || !runner_->IsTargetInstalled())
    return {};
  return "Оновлення не потрібне: встановлена версія " + runner_->InstalledVersion +
         " не старіша за версію модифікації " + runner_->TargetVersion();
}

bool TfrmPatchExecutor::Prepare(bool silent) {
  bool cancelled = false;
  bool connected = silent ? Connect() : ConnectInteractive(cancelled);
  if (connected) {
    if (runner_ == nullptr) {
      IProgressUpdater* sink = progress_override_ ? progress_override_.get() : this;
      runner_ = std::make_unique<TcRunnerPath>(sink, this, params_.PackagePassword,
                                               work_folder_.path + std::string(kPatchFileName));
    }
    return CheckReady();
  }
  std::string message = ReplacePlaceholders(kConnectionFailed, {kProgName}, {params_.ProgName});
  if (!silent && !cancelled)
    ErrorDialog(message);
  SaveLog(kErrorLogName, message);
  return false;
}

bool TfrmPatchExecutor::ConnectInteractive(bool& cancelled) {
  db::Session& session = GetSession();
  std::string user = session.LogonUsername();
  std::string password;
  try {
    session.SetConnected(true);
  } catch (const db::DatabaseError& error) {
    // Only a refused password is worth asking again; any other database error ends quietly and
    // Prepare reports the connection failure.
    if (error.Number() == db::kOraInvalidLogon) {
      for (;;) {
        if (!AskLogin(user, password)) {
          cancelled = true;
          break;
        }
        session.SetLogonPassword(password);
        if (Connect()) {
          password_just_entered_ = true;
          break;
        }
        ErrorDialog(kWrongPassword);
      }
    }
  }
  return session.Connected();
}

bool TfrmPatchExecutor::AskLogin(std::string& user, std::string& password) {
  if (password_just_entered_) {
    db::Session& session = GetSession();
    user = session.LogonUsername();
    password = session.LogonPassword();
    password_just_entered_ = false;
    return true;
  }
  return view_.AskConnection(user, password);
}

std::string TfrmPatchExecutor::WithRunPlaceholders(const std::string& text) const {
  return ReplacePlaceholders(text, {kProgName, kNextVersion},
                             {params_.ProgName, runner_->TargetVersion()});
}

bool TfrmPatchExecutor::CheckReady() {
  bool ready = runner_->CheckConditions();
  view_.SetExecuteEnabled(ready);
  ShowStatus(WithRunPlaceholders(ready ? std::string(kReady) : runner_->LastMessage()));
  return ready;
}

void TfrmPatchExecutor::Execute() {
  Check(runner_ != nullptr, "TfrmPatchExecutor.Execute: Prepare has not succeeded");
  execute_started_ = true;
  // Each refusal below has said why; the flag tells an unattended caller that nothing ran.
  refused_ = true;
  if (InterruptRequested()) {
    refusal_ = InterruptionText();
    LogMessage(InterruptionText());
    SaveLog(kErrorLogName, InterruptionText());
    return;
  }
  if (!backup_helper_->PrepareBackupLocation())
    return;
  if (!runner_->TakeInstallerLock()) {
    refusal_ = runner_->LastMessage();
    ErrorDialog(refusal_);
    return;
  }
  if (!runner_->CheckSingleSession()) {
    refusal_ = kOtherSessionMessage;
    ErrorDialog(refusal_);
    return;
  }
  if (!CallVerifier(kBeforeBackup, 0, &refusal_))
    return;
  refused_ = false;

  bool space_refused = false;
  // An error raised by a step (not one the runner records) still ends in the failure steps: it is
  // shown, kept in the memo and the run log, and counts for HasErrors, so an unattended caller
  // never takes a broken run for an installed patch.
  try {
    RunWithProgress([this] {
      bool taken = backup_helper_->Backup();
      backup_taken_ = need_backup_ && taken;
      LogMessage(kBackupOutcome[backup_taken_]);
    });
    // A signal during the backup cancelled it (or came just after it): the run does not start.
    if (InterruptRequested()) {
      refused_ = true;
      refusal_ = InterruptionText();
      LogMessage(refusal_);
      SaveLog(kErrorLogName, refusal_);
      return;
    }
    // The backup restarted the server, and the installer's lock ended with the old session:
    // another installer that took it meanwhile runs its patch, and this run must not touch the
    // database (nor restore it from under the other one).
    if (need_backup_ && !runner_->TakeInstallerLock()) {
      refused_ = true;
      refusal_ = runner_->LastMessage();
      LogMessage(refusal_);
      ErrorDialog(refusal_);
      return;
    }
    CallVerifier(kAfterBackup, 1);
    std::string message;
    if (IsHaveFreeSpaceForModification(message)) {
      RunWithProgress([this] {
        std::optional<BreakOnInterruption> break_on_interruption;
        if (interruption_watch_ != nullptr)
          break_on_interruption.emplace(*interruption_watch_);
        runner_->Run();
      });
    } else {
      space_refused = refused_ = true;
      refusal_ = message;
      LogMessage(message);
      ErrorDialog(message);
    }
  } catch (const std::exception& error) {
    step_error_ = RaisedText(error);
    ReportRaised(step_error_);
  }
  if (HasErrors() || space_refused) {
    FailureSteps();
  } else {
    SuccessSteps();
  }
}

void TfrmPatchExecutor::SuccessSteps() {
  installed_ = true;
  CallVerifier(kRunSucceeded, 0);
  view_.Hide();
  if (!IsConsoleMode() && !InterruptRequested())
    ShowMessageDlg(kSucceeded, MsgKind::Information, mbOK);
  view_.Close();
}

void TfrmPatchExecutor::FailureSteps() {
  // A server that went away under the run is named first (a restore stops the server itself);
  // its errors alone are in the log.
  if (!GetSession().Connected())
    ShowStatus(kConnectionLost);
  CallVerifier(kRunFailed, 0);
  bool restored = false;
  try {
    RunWithProgress([this, &restored] { restored = need_backup_ && backup_helper_->Restore(); });
  } catch (const std::exception& error) {
    // The database was not put back (its backup is kept): the run still ends in its outcome.
    ReportRaised(RaisedText(error));
  }
  backup_restored_ = restored;
  std::string outcome = kFailureOutcome[restored];
  if (!IsConsoleMode())
    ErrorDialog(outcome);
  ShowStatus(outcome);
  CallVerifier(kAfterRestore, 0);
  if (!view_.DetailsDown()) {
    view_.SetDetailsDown(true);
    view_.Layout();
  }
  LogMessage(ReplacePlaceholders(kPassOnLogFile, {kLogFile}, {GetLogFileName()}));
  view_.SetDetailsEnabled(false);
}

void TfrmPatchExecutor::ReportRaised(const std::string& text) {
  LogMessage(text);
  SaveLog(kErrorLogName, text);
  ErrorDialog(text);
}

void TfrmPatchExecutor::RunWithProgress(const std::function<void()>& step) {
  display_.Bind();
  view_.ShowPage(TPatchPage::Progress);
  view_.SetExecuteEnabled(false);
  view_.StartProgressAnimation();
  try {
    step();
  } catch (...) {
    view_.ShowPage(TPatchPage::Log);
    throw;
  }
  view_.ShowPage(TPatchPage::Log);
}

bool TfrmPatchExecutor::IsHaveFreeSpaceForModification(std::string& message) {
  Registry registry;
  std::string key = korvex::GetServerRegistryKey(registry);
  std::string path = registry.ReadString(key, kServerPathValue).value_or("");
  if (path.empty()) {
    throw AssertionError("TfrmPatchExecutor.IsHaveFreeSpaceForModification: " + key +
                         "\\PATH = NULL");
  }
  std::string drive = MountPointOf(path);
  uint64_t bytes = 0;
  for (const ZipEntry& entry : runner_->Archive().Entries())
    bytes += entry.size;
  std::optional<std::string> refusal = FreeSpaceRefusal(drive, bytes, FreeSpaceOf(drive, 20));
  if (!refusal)
    return true;
  message = *refusal;
  return false;
}

bool TfrmPatchExecutor::Verify() {
  return !params_.IsNeedVerify || CallVerifier(kBeforeFolder, 1);
}

void TfrmPatchExecutor::LoadVerifier() {
  std::string file = work_folder_.path + kVerifierFileName;
  if (verifier_ == nullptr) {
    payload_.ExtractTo(kPatchVerifierBlock, file);
    verifier_ = std::make_unique<TUpdateHandlerMethodMapper>();
    verifier_->Load(file);
    db::Session& session = GetSession();
    verifier_->SetConnection(session.LogonUsername() + "/" + session.LogonPassword() + "@" +
                             session.LogonDatabase());
  }
  verifier_->Load(file);
}

bool TfrmPatchExecutor::CallVerifier(uint8_t event, uint8_t flag, std::string* why) {
  if (!params_.IsNeedVerify)
    return true;
  std::string failure = kVerifierRefused;
  try {
    LoadVerifier();
  } catch (const std::exception& error) {
    failure += error.what();
    ErrorDialog(failure);
    return Refused(failure, why);
  }
  try {
    if (verifier_->HandleEvent(event, flag, -1))
      return true;
  } catch (const std::exception& error) {
    failure += kVerifierFailed + std::string(error.what());
    ErrorDialog(failure);
  }
  return Refused(failure, why);
}

void TfrmPatchExecutor::ShowError(const std::string& text) {
  ErrorDialog(kOperationAborted + text);
  AddMemoLine(text);
}

void TfrmPatchExecutor::LogMessage(const std::string& text) {
  AddMemoLine(text);
}

int TfrmPatchExecutor::AskQuestion(const std::string& text) {
  return ShowMessageDlg(text, MsgKind::Confirmation, mbYesNo);
}

std::string TfrmPatchExecutor::GetServerRegistryKey() {
  return korvex::GetServerRegistryKey(Registry());
}

void TfrmPatchExecutor::ShowStatus(const std::string& text) {
  view_.ShowStatusText(text);
  AddMemoLine(text);
}

// A log entry that cannot be written (a full disk) must not end the run: the entries already in
// the archive stay, and the loss is named on stderr.
void TfrmPatchExecutor::SaveLog(const std::string& name, const std::string& text) {
  SaveLogPieces(name, SinglePiece(text));
}

void TfrmPatchExecutor::SaveLogPieces(const std::string& name, const LogPieces& pieces) {
  try {
    run_log_.SaveLogPieces(name, pieces);
  } catch (const std::exception& error) {
    ReportUnsavedLog(name, error);
  }
}

void TfrmPatchExecutor::SaveLogEntries(const std::string& name, std::vector<std::string> entries) {
  try {
    run_log_.SaveLogLater(name, std::move(entries));
  } catch (const std::exception& error) {
    ReportUnsavedLog(name, error);
  }
}

db::Session& TfrmPatchExecutor::GetSession() {
  return db::dmMain().ossnMain();
}

bool TfrmPatchExecutor::Connect() {
  db::Session& session = GetSession();
  connection_error_.clear();
  // A signal before the logon (while the patch was unpacked) or during it (its break gives the
  // logon up) ends the run before the database: the reason is the interruption.
  if (InterruptRequested()) {
    connection_error_ = InterruptionText();
    return false;
  }
  try {
    session.SetConnected(true);
  } catch (const std::exception& error) {
    // The caller reports a missing connection in its own words; the client's reason is kept for
    // the console.
    connection_error_ = InterruptRequested() ? InterruptionText() : error.what();
  }
  return session.Connected();
}

bool TfrmPatchExecutor::IsLogonUser(const std::string& user) {
  db::Session& session = GetSession();
  return session.Connected() && SameText(session.LogonUsername(), user);
}

void TfrmPatchExecutor::SetProgressOverride(std::unique_ptr<IProgressUpdater> sink) {
  progress_override_ = std::move(sink);
}

}  // namespace korvex
