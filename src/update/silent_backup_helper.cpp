#include "update/silent_backup_helper.h"

#include <fcntl.h>

#include <filesystem>

#include "db/session.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/interruption.h"
#include "platform/text.h"
#include "shared/dialogs.h"

namespace korvex {
namespace {

constexpr const char* kCannotAsk =
    "В даному режимі немає можливости \r\nотримати логін та пароль користувача";
constexpr const char* kFolderUnusable =
    "Директорiя \"%s\" не icнyє або вона недоступна для запису.\r\nОберiть директорiю для "
    "збереження файла резевної копiї.";

std::string FolderOf(const std::string& file) {
  std::string folder = std::filesystem::path(file).parent_path().string();
  return folder.empty() ? "." : folder;
}

// Where the backup lies and how to bring the database back from it.
std::string KeptArchiveText(const std::string& archive) {
  return "Резервну копію бази даних збережено: " + archive +
         "\r\nВідновити з неї базу даних можна командою -restore " + archive;
}

// A second signal ends the program at once, wherever the run is: the database may be half
// changed, and only the console is left to say where its backup lies.
void NoteArchiveForImmediateEnd(const std::string& archive) {
  SetImmediateEndNote(KeptArchiveText(archive));
}

}  // namespace

TManageBaseConnect::TManageBaseConnect(db::Session& session, TAskLogonParameters ask)
    : session_(session), ask_(std::move(ask)) {}

bool TManageBaseConnect::IsConnected() {
  return session_.Connected();
}

void TManageBaseConnect::Disconnect() {
  session_.SetConnected(false);
}

void TManageBaseConnect::Connect() {
  session_.SetConnected(true);
}

std::string TManageBaseConnect::GetUserName() {
  return session_.LogonUsername();
}

std::string TManageBaseConnect::GetPassword() {
  return session_.LogonPassword();
}

bool TManageBaseConnect::AskLogonParameters(std::string& user, std::string& password) {
  if (!ask_)
    throw EMustntQuest(kCannotAsk);
  return ask_(user, password);
}

TSilentBackupHelper::TSilentBackupHelper(db::Session& session, TAskLogonParameters ask,
                                         IApplicationParams& app_params, IPatchExecutor& executor,
                                         IShowProgress& progress, const std::string& work_folder)
    : executor_(executor),
      app_params_(app_params),
      work_folder_(work_folder),
      connection_manager_(session, std::move(ask)) {
  backup_ = std::make_unique<TcDBBackup>(&progress, connection_manager_, app_params, nullptr);
  restore_ = std::make_unique<TcDBRestore>(&progress, connection_manager_, app_params, nullptr);
  backup_->SetArchiveFileName(work_folder + kBackupFileName);
  restore_->SetArchiveFileName(backup_->ArchiveFileName());
}

TSilentBackupHelper::~TSilentBackupHelper() {
  SetImmediateEndNote("");
  if (kept_)
    return;
  std::error_code ignored;
  std::filesystem::remove(backup_->ArchiveFileName(), ignored);
}

bool TSilentBackupHelper::PrepareBackupLocation() {
  if (!executor_.GetNeedBackup())
    return true;
  if (backup_->IsPrepare(backup_->ArchiveFileName(), ""))
    return true;
  if (FolderCheck(FolderOf(backup_->ArchiveFileName())))
    return true;
  return FileChoice();
}

bool TSilentBackupHelper::FolderCheck(const std::string& folder) {
  try {
    std::filesystem::create_directories(folder);
    std::string probe = folder + "/foo.tmp";
    {
      PosixFile file(probe, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      file.Append("test");
    }
    std::filesystem::remove(probe);
    return true;
  } catch (const std::exception&) {
    ShowMessageDlg(ReplacePlaceholders(kFolderUnusable, {"%s"}, {folder}), MsgKind::Warning, mbOK);
    return false;
  }
}

bool TSilentBackupHelper::FileChoice() {
  std::filesystem::path current(backup_->ArchiveFileName());
  TSaveFileRequest request;
  request.filter = "Архіви БД (*.bkp)|*.bkp|Всі файли (*.*)|*.*";
  request.default_extension = "bkp";
  request.initial_folder = current.parent_path().string();
  request.file_name = current.filename().string();
  std::optional<std::string> chosen = AskSaveFileName(request);
  if (!chosen)
    return false;
  // Exactly ".bkp": the restore looks for the file under the name given here.
  if (std::filesystem::path(*chosen).extension().string() != ".bkp") {
    ShowMessageDlg("Операцію перервано. Розширення файла має бути .bkp", MsgKind::Error, mbOK);
    return false;
  }
  if (!FolderCheck(FolderOf(*chosen)))
    return false;
  backup_->SetArchiveFileName(*chosen);
  return true;
}

// Decision for a backup engine that was not prepared for the current file (its preparation was
// refused, or the user chose another file afterwards): the engine is prepared here for that file,
// once; when it refuses again the backup is not taken, its reasons already shown, and the run
// goes on without one, as it does after any backup that was not taken.
bool TSilentBackupHelper::Backup() {
  if (!executor_.GetNeedBackup())
    return true;
  bool ok = false;
  // The main session comes back whatever the backup did with it; one that was not connected
  // before the step stays as it was.
  bool was_connected = connection_manager_.IsConnected();
  try {
    if (backup_->IsPrepared() || backup_->IsPrepare(backup_->ArchiveFileName(), ""))
      ok = backup_->IsExecute();
  } catch (...) {
    try {
      if (was_connected)
        connection_manager_.Connect();
    } catch (const std::exception&) {
      // The backup's own error is the one to report.
    }
    throw;
  }
  if (was_connected)
    connection_manager_.Connect();
  taken_ = ok;
  if (taken_)
    NoteArchiveForImmediateEnd(backup_->ArchiveFileName());
  return ok;
}

// Without a backup taken there is nothing to restore from: the answer is false at once.
bool TSilentBackupHelper::Restore() {
  if (!executor_.GetNeedBackup())
    return true;
  if (!taken_)
    return false;
  bool restored = false;
  try {
    restored = restore_->IsPrepare(backup_->ArchiveFileName()) && restore_->IsExecute();
  } catch (...) {
    KeepArchive();
    throw;
  }
  if (restored)
    SetImmediateEndNote("");
  else
    KeepArchive();
  return restored;
}

// The database was not put back, so its backup is all that holds its state before the run: it
// must outlive the work folder. It moves beside that folder under a name of its own (with the note
// of a restore into another data directory, which a repeat reads), and the memo says where.
void TSilentBackupHelper::KeepArchive() {
  kept_ = true;
  std::string archive = backup_->ArchiveFileName();
  std::error_code error;
  if (!std::filesystem::is_regular_file(archive, error))
    return;
  if (archive.starts_with(work_folder_)) {
    std::filesystem::path folder = std::filesystem::path(work_folder_).parent_path();
    std::string name = folder.filename().string();
    std::erase_if(name, [](char c) { return c == '{' || c == '}'; });
    std::string kept = (folder.parent_path() / ("UpdateBackup-" + name + ".bkp")).string();
    try {
      std::filesystem::rename(archive, kept);
      if (std::filesystem::exists(archive + ".target", error))
        std::filesystem::rename(archive + ".target", kept + ".target");
      PosixFile(folder.parent_path().string(), O_RDONLY | O_DIRECTORY | O_CLOEXEC).Sync();
    } catch (const std::exception& failure) {
      app_params_.ShowError("Не вдалося зберегти резервну копію " + archive +
                            " поза робочою "
                            "папкою: " +
                            failure.what());
      return;
    }
    archive = kept;
    backup_->SetArchiveFileName(kept);
    restore_->SetArchiveFileName(kept);
    NoteArchiveForImmediateEnd(kept);
  }
  app_params_.LogMessage(KeptArchiveText(archive));
}

bool TSilentBackupHelper::CopyBackupTo(const std::string& file) {
  std::error_code error;
  if (!taken_ || !std::filesystem::is_regular_file(backup_->ArchiveFileName(), error))
    return false;
  try {
    CopyFileDurably(backup_->ArchiveFileName(), file);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace korvex
