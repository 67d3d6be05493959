// The backup helper between the update flow and the backup and restore engines: it chooses where
// the backup archive lives, takes the cold backup before the run, restores it after a failed run
// and copies it beside a saved error file. With the flow's NeedBackup off every step answers true
// without touching the database or the disk (and there is no archive to copy). The archive is
// deleted when the helper ends, wherever the user placed it, unless a restore was due and did not
// succeed: then it is kept, out of the work folder, and the memo names it. `TManageBaseConnect` is
// the connection manager the engines switch the main session off and on with. Single-threaded.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "backup/db_backup.h"
#include "backup/db_restore.h"
#include "shared/interfaces.h"
#include "update/patch_executor_intf.h"

namespace korvex {

namespace db {
class Session;
}

// The user's logon data for a new attempt; false when declined.
using TAskLogonParameters = std::function<bool(std::string& user, std::string& password)>;

class TManageBaseConnect : public IManageBaseConnect {
 public:
  TManageBaseConnect(db::Session& session, TAskLogonParameters ask);

  bool IsConnected() override;
  void Disconnect() override;
  void Connect() override;
  db::Session& GetSession() override { return session_; }
  std::string GetUserName() override;
  std::string GetPassword() override;
  // Raises EMustntQuest when there is no way to ask.
  bool AskLogonParameters(std::string& user, std::string& password) override;

 private:
  db::Session& session_;
  TAskLogonParameters ask_;
};

inline constexpr const char* kBackupFileName = "UpdateBackup.bkp";

class TSilentBackupHelper {
 public:
  // The archive is `work_folder` + "UpdateBackup.bkp" until the user chooses another file.
  TSilentBackupHelper(db::Session& session, TAskLogonParameters ask, IApplicationParams& app_params,
                      IPatchExecutor& executor, IShowProgress& progress,
                      const std::string& work_folder);
  ~TSilentBackupHelper();
  TSilentBackupHelper(const TSilentBackupHelper&) = delete;
  TSilentBackupHelper& operator=(const TSilentBackupHelper&) = delete;

  // False only when the user gave up choosing a usable file: the run must not start.
  bool PrepareBackupLocation();
  // Whether a backup was taken.
  bool Backup();
  // Whether the database was restored from the backup taken. When it was not, the archive is kept
  // (ArchiveFileName names its new place).
  bool Restore();
  // Copies the archive to `file`, replacing it; false when there is none or the copy failed.
  bool CopyBackupTo(const std::string& file);

  const std::string& ArchiveFileName() const { return backup_->ArchiveFileName(); }

 private:
  bool FolderCheck(const std::string& folder);
  bool FileChoice();
  void KeepArchive();

  IPatchExecutor& executor_;
  IApplicationParams& app_params_;
  std::string work_folder_;
  TManageBaseConnect connection_manager_;
  std::unique_ptr<TcDBBackup> backup_;
  std::unique_ptr<TcDBRestore> restore_;
  bool taken_ = false;
  bool kept_ = false;
};

}  // namespace korvex
