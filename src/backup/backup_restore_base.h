// TcBaseBackupRestore, what the cold backup and the restore share: the caller's progress display
// and message sink, the check that the database server is installed, a private session with a
// bounded logon dialogue, switching the caller's main session off and on around the work, stopping
// and starting the server's service, the check that a stopped cluster was shut down cleanly, the
// translation of archive progress into the two bars with cancellation, and the collection of
// archive damage (`TcBadArchivHandler`). Single-threaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_archive.h"
#include "shared/interfaces.h"

namespace korvex {

class BackupEngine;

namespace db {
class Session;
}

// Stages of a backup or restore, for the progress mapping.
enum : int {
  kStageInitialization = 0,
  kStageArchiving = 1,
  kStageValidation = 2,
  kStageRestart = 4,
};

// The registry value of the server key beside PATH that names the service running the server
// (default the engine's own).
inline constexpr const char* kServiceValue = "SERVICE";

// The logon data of the private session and the count of new attempts.
class TcDataConnect {
 public:
  explicit TcDataConnect(IManageBaseConnect& connect);
  // One more prompt; EManyWrongAnswers after two, EUserRejectQuest when the user declines.
  void AskAgain();

  IManageBaseConnect& Connect;
  std::string UserName;
  std::string Password;
  int Attempts = 0;
};

// Damage found while writing or testing an archive, reported at the end as one message.
class TcBadArchivHandler {
 public:
  void Clear();
  void OnBadCRC(const std::string& name);
  // 0 some files missing, 1 archive cut short, 2 not a ZIP archive.
  void OnInCompleteZip(int mode);
  // 2 could not be opened, 3 could not be created, anything else another error.
  void OnSkippingFile(int reason, const std::string& name);
  // Records what an archive error says about the archive.
  void OnArchiveError(const EBackupArchive& error, const std::string& entry_name);
  // Shows the collected damage when there is any.
  void Report(ILogMessageManager& sink) const;

  bool Damaged = false;

 private:
  std::vector<std::string> skipped_;
  std::vector<std::string> bad_crc_;
  std::vector<std::string> unexpected_end_;
};

// The exclusive lock of a data directory (or an engine's home) for one cold backup or restore at a
// time across processes: a flock on the folder itself, so nothing is written into it, released
// when the object ends or its process does, killed or not.
class THomeLock {
 public:
  THomeLock() = default;
  ~THomeLock();
  THomeLock(const THomeLock&) = delete;
  THomeLock& operator=(const THomeLock&) = delete;

  // False when another holder has it. A folder that cannot be opened (gone) holds no lock and
  // answers true: what is put there is the caller's to make.
  bool TryLock(const std::string& folder);

 private:
  int fd_ = -1;
};

class TcBaseBackupRestore {
 public:
  // `progress` may be null (a do-nothing display is used). `connect` and `app_params` must outlive
  // the object. AssertionError when the server registry key is empty.
  TcBaseBackupRestore(IShowProgress* progress, IManageBaseConnect& connect,
                      IApplicationParams& app_params, IAdvApplicationParam* adv_param);
  virtual ~TcBaseBackupRestore();
  TcBaseBackupRestore(const TcBaseBackupRestore&) = delete;
  TcBaseBackupRestore& operator=(const TcBaseBackupRestore&) = delete;

  const std::string& ArchiveFileName() const { return archive_file_name_; }
  void SetArchiveFileName(std::string name) { archive_file_name_ = std::move(name); }
  const std::string& Comment() const { return comment_; }
  const std::string& Date() const { return date_; }
  const std::string& Time() const { return time_; }
  uint32_t SizeMB() const { return size_mb_; }
  const std::string& ProgramVersion() const { return program_version_; }
  // Trunc(SizeMB / 6) + 1, the expected archive size.
  std::string ArchiveSizeText() const;

  virtual bool CheckArchiveFileName(const std::string& name) = 0;

 protected:
  bool IsServerInstalled();
  void DisconnectMainSession();
  void RestoreMainSession();
  db::Session& GetOwnSession(bool connect);
  // A new disconnected session of the main session's engine: the private one and the readiness
  // probe after a restore.
  virtual std::unique_ptr<db::Session> NewSession();
  bool CheckConnection();
  // CheckConnection for a preparation: false, with the reason shown, when the logon dialogue
  // ended without logon data (no way to ask, too many attempts, declined); otherwise true with
  // whether the server could be connected in `connected`.
  bool CheckConnectionAsked(bool& connected);
  // Runs the steps of a preparation: logs `succeeded` when they answer true, shows `failed` when
  // they answer false or raise (the exception goes on).
  bool Prepare(const std::function<bool()>& steps, const std::string& succeeded,
               const std::string& failed);
  std::string GetServiceName();
  // The SID of the server the work is about (a backup's live server, a restore's archive); empty
  // before it is known.
  virtual std::string ServerIdentity() const = 0;
  // TryLock of `home`; false, with the reason shown, when another backup or restore of it runs.
  bool LockHome(THomeLock& lock, const std::string& home);
  bool StopServer();
  bool StartServer();
  bool IsServerVersionSupported(const std::string& version, bool is_xe);
  // The backup side of the main session's engine, made on first use; Error for an engine this
  // build cannot back up.
  const BackupEngine& Engine();
  bool CheckArchiveValidity();
  // The archive's progress: raises EUserCanceled when the display was cancelled or a signal asked
  // the program to end (while StopsOnInterruption holds), cancels the archive work when damage
  // was found, moves the bars otherwise.
  void ArchiveProgress(int percent);
  // ArchiveProgress for `done` bytes of `total`, only when the percentage moved past `shown`.
  void ArchiveBytesProgress(uint64_t done, uint64_t total, int& shown);
  // Reads every entry of the archive to its end (CRC checked), with progress; damage is recorded.
  bool TestArchive(const TBackupArchiveReader& reader);

  virtual int TotalPosition(int stage, int percent) = 0;
  virtual int DetailPosition(int stage, int percent) = 0;
  virtual void CancelArchiving();
  virtual bool ValidateArchive() = 0;
  // Whether a signal (interruption.h) ends the work at its next progress, as a cancel does.
  virtual bool StopsOnInterruption() const { return true; }

  IShowProgress& Progress() { return *progress_; }
  IApplicationParams& AppParams() { return app_params_; }
  IAdvApplicationParam* AdvParam() { return adv_param_; }

  std::string server_path_;
  std::string comment_;
  std::string date_;
  std::string time_;
  uint32_t size_mb_ = 0;
  std::string program_version_;
  TcBadArchivHandler handler_;
  bool archive_valid_ = false;
  bool cancel_requested_ = false;
  int stage_ = kStageInitialization;
  bool prepared_ = false;

 private:
  std::shared_ptr<IShowProgress> owned_progress_;
  IShowProgress* progress_;
  IManageBaseConnect& connect_;
  IApplicationParams& app_params_;
  IAdvApplicationParam* adv_param_;
  std::unique_ptr<db::Session> own_session_;
  std::unique_ptr<BackupEngine> engine_;
  std::string server_registry_key_;
  std::string archive_file_name_;
  bool was_connected_ = false;
  TcDataConnect data_connect_;
};

// The megabytes of a file size as the archive description counts them: twice the step that keeps
// 0 and turns n into (n + 4095) div 1024, so every non-zero size gains a little.
uint64_t MegabytesOf(uint64_t bytes);

}  // namespace korvex
