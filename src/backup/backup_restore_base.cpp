/*
 * Carries the steps that a cold backup and a restore have in common, while a derived class
 * supplies the validation and the mapping of percentages onto the two bars. A preparation finds
 * the server through the registry and tries a logon over a private session, asking for new logon
 * data when the server refuses the old. Around the archive work come the lock on the data
 * directory and the stop and start of the service. Progress calls end that work in two ways: a
 * cancel raises an exception, damage sets cancel_requested_, which the archive callbacks pass on
 * as a false answer. Damage gathers in handler_ until it is reported as one message.
 */
#include "backup/backup_restore_base.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <numeric>
#include <vector>

#include "backup/backup_engine.h"
#include "backup/backup_errors.h"
#include "db/database_error.h"
#include "db/dialect.h"
#include "db/engines.h"
#include "db/session.h"
#include "platform/errors.h"
#include "platform/interruption.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/text.h"
#include "shared/server_registry.h"

namespace korvex {
namespace {

constexpr const char* kManyWrongAnswers = "Перевищений ліміт правильних спроб підключення";
constexpr const char* kUserRejected = "Користувач відмовився від вводу параметрів підключення";
constexpr const char* kConnectFailed = "Помилка при спробі підключитись до серверу\r\n";
constexpr const char* kNotStopped = "Операцію перервано. Сервер не вдалося зупинити";
constexpr const char* kNotStarted = "Не вдалося запустити сервер БД";
constexpr const char* kStarted = "Запуск серверу БД виконано успішно";
constexpr const char* kCanceled = "Операцію відмінено";
constexpr const char* kCanceledByUser = "Операцію перервано користувачем.";
constexpr const char* kReportHead = "Помилка при створенні архівного файлу";

// An item holding a blank, comma or double quote is enclosed in double quotes, inner quotes
// doubled.
std::string CommaText(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty())
      text += ',';
    if (item.find_first_of(" ,\"") == std::string::npos) {
      text += item;
      continue;
    }
    text += '"';
    for (char c : item) {
      text += c;
      if (c == '"')
        text += '"';
    }
    text += '"';
  }
  return text;
}

}  // namespace

// Both steps are integer divisions that round up generously. One byte gives (1 + 4095) / 1024 = 4,
// then (4 + 4095) / 1024 = 4, so it counts as 4 MB; 10485760 bytes give 10243 and then 14. Only 0
// stays 0.
uint64_t MegabytesOf(uint64_t bytes) {
  auto step = [](uint64_t n) -> uint64_t { return n == 0 ? 0 : (n + 4095) / 1024; };
  return step(step(bytes));
}

// The name and password start as those of the caller's connection, so the first logon asks the
// user nothing.
TcDataConnect::TcDataConnect(IManageBaseConnect& connect)
    : Connect(connect), UserName(connect.GetUserName()), Password(connect.GetPassword()) {}

// The count rises before the test, so the third call throws: with the first silent try, a user
// gets three logons at the most. Nothing here sets the count back, so all logons of one backup or
// restore object share it.
void TcDataConnect::AskAgain() {
  ++Attempts;
  if (Attempts > 2)
    throw EManyWrongAnswers(kManyWrongAnswers);
  // The dialogue is handed the same two fields that GetOwnSession reads on its next round.
  if (!Connect.AskLogonParameters(UserName, Password))
    throw EUserRejectQuest(kUserRejected);
}

void TcBadArchivHandler::Clear() {
  skipped_.clear();
  bad_crc_.clear();
  unexpected_end_.clear();
}

void TcBadArchivHandler::OnBadCRC(const std::string& name) {
  bad_crc_.push_back(name);
  Damaged = true;
}

void TcBadArchivHandler::OnInCompleteZip(int mode) {
  switch (mode) {
    case 0:
      unexpected_end_.push_back("Не знайдено всіх файлів архіву");
      break;
    case 1:
      unexpected_end_.push_back("Файл архіву неповний");
      break;
    case 2:
      unexpected_end_.push_back("Файл архіву має не zip-формат");
      break;
    default:
      // Set here as well, because the throw skips the assignment after the switch.
      Damaged = true;
      throw AssertionError("No such IncopleteZipMode in procedure TDbBackup.DoInCompleteZip");
  }
  Damaged = true;
}

void TcBadArchivHandler::OnSkippingFile(int reason, const std::string& name) {
  const char* why = reason == 2   ? " - помилка при спробі відкрити."
                    : reason == 3 ? " - помилка при створенні."
                                  : " - інша помилка.";
  // The added reason holds blanks, so CommaText puts each of these items in double quotes.
  skipped_.push_back(name + why);
  Damaged = true;
}

// Translates the archive layer's error kinds into the three lists. A kind of Failed goes in with
// reason 0, which reads as "another error"; entry_name is not used for the two kinds that concern
// the archive as a whole.
void TcBadArchivHandler::OnArchiveError(const EBackupArchive& error,
                                        const std::string& entry_name) {
  switch (error.GetKind()) {
    case EBackupArchive::Kind::BadCrc:
      OnBadCRC(entry_name);
      break;
    case EBackupArchive::Kind::NotAZip:
      OnInCompleteZip(2);
      break;
    case EBackupArchive::Kind::Incomplete:
      OnInCompleteZip(1);
      break;
    case EBackupArchive::Kind::Failed:
      OnSkippingFile(0, entry_name);
      break;
  }
}

void TcBadArchivHandler::Report(ILogMessageManager& sink) const {
  if (!Damaged)
    return;
  std::string text = kReportHead;
  if (!skipped_.empty())
    text += "\r\nПропущені файли:\r\n" + CommaText(skipped_);
  if (!bad_crc_.empty())
    text += "\r\nНевірна контрольна сума:\r\n" + CommaText(bad_crc_);
  if (!unexpected_end_.empty())
    text += "\r\nНесподіваний кінець файла:\r\n" + CommaText(unexpected_end_);
  sink.ShowError(text);
}

TcBaseBackupRestore::TcBaseBackupRestore(IShowProgress* progress, IManageBaseConnect& connect,
                                         IApplicationParams& app_params,
                                         IAdvApplicationParam* adv_param)
    : progress_(progress),
      connect_(connect),
      app_params_(app_params),
      adv_param_(adv_param),
      data_connect_(connect) {
  if (progress_ == nullptr) {
    owned_progress_ = NewNullShowProgress();
    progress_ = owned_progress_.get();
  }
  server_registry_key_ = app_params_.GetServerRegistryKey();
  Check(!server_registry_key_.empty(), "TcBaseBackupRestore: не визначено ключ реєстру серверу");
}

TcBaseBackupRestore::~TcBaseBackupRestore() = default;

// The data is expected to shrink to a sixth. The division drops the remainder and the 1 makes up
// for it: 14 MB give 14 / 6 + 1 = 3, and a size below 6 gives 1 rather than 0.
std::string TcBaseBackupRestore::ArchiveSizeText() const {
  return std::to_string(size_mb_ / 6 + 1);
}

// Also fills server_path_, which later steps read. It is cleared first, so a missing registry
// value leaves it empty and not at the result of an earlier call.
bool TcBaseBackupRestore::IsServerInstalled() {
  server_path_.clear();
  Registry registry;
  std::optional<std::string> path = registry.ReadString(server_registry_key_, kServerPathValue);
  if (!path)
    return false;
  server_path_ = Trim(*path);
  std::error_code error;
  // With the error_code form a path that cannot be examined answers false instead of throwing.
  return std::filesystem::is_directory(server_path_, error);
}

// Remembers whether there was a connection, so that RestoreMainSession does not open one the
// caller never had.
void TcBaseBackupRestore::DisconnectMainSession() {
  was_connected_ = connect_.IsConnected();
  if (was_connected_) {
    connect_.Disconnect();
    Check(!connect_.IsConnected(), "Розробнику: основна сесія не відключилась");
  }
}

void TcBaseBackupRestore::RestoreMainSession() {
  if (was_connected_)
    connect_.Connect();
  // Cleared once the connection is back, so a second call does nothing.
  was_connected_ = false;
}

std::unique_ptr<db::Session> TcBaseBackupRestore::NewSession() {
  return db::CreateSession(connect_.GetSession().GetDialect().EngineName());
}

// With `connect` false the session is returned as it stands, which lets a caller disconnect it
// without causing a logon.
db::Session& TcBaseBackupRestore::GetOwnSession(bool connect) {
  if (!own_session_)
    own_session_ = NewSession();
  db::Session& session = *own_session_;
  if (!connect || session.Connected())
    return session;
  // Leaves by a connected session, by a database error other than a refused logon, or by an
  // exception of AskAgain when the user declines or the attempts run out.
  for (;;) {
    if (!session.LogonDatabase().empty() ||
        !SameText(session.LogonUsername(), data_connect_.UserName) ||
        !SameText(session.LogonPassword(), data_connect_.Password)) {
      // The local default server, as the main session reaches it.
      session.SetLogonDatabase(connect_.GetSession().LogonDatabase());
      session.SetLogonUsername(data_connect_.UserName);
      session.SetLogonPassword(data_connect_.Password);
    }
    try {
      session.Connect();
      return session;
    } catch (const db::DatabaseError& error) {
      // Only a refused logon is worth another question; new logon data would not help against any
      // other error, so that one is shown and passed on.
      if (error.Number() != db::kOraInvalidLogon) {
        app_params_.ShowError(kConnectFailed + std::string(error.what()));
        throw;
      }
    }
    data_connect_.AskAgain();
  }
}

// Tries the logon and closes it at once, so a caller that wants to work with the server has to
// connect again. The exceptions of the logon dialogue are not DatabaseError and pass through to
// CheckConnectionAsked.
bool TcBaseBackupRestore::CheckConnection() {
  try {
    GetOwnSession(true).Disconnect();
  } catch (const db::DatabaseError&) {
    return false;
  }
  return true;
}

bool TcBaseBackupRestore::CheckConnectionAsked(bool& connected) {
  try {
    // When the dialogue throws, this assignment does not happen and the caller's `connected` keeps
    // its value.
    connected = CheckConnection();
    return true;
  } catch (const EMustntQuest& error) {
    app_params_.ShowError(error.what());
  } catch (const EManyWrongAnswers& error) {
    app_params_.ShowError(error.what());
  } catch (const EUserRejectQuest& error) {
    app_params_.ShowError(error.what());
  }
  return false;
}

bool TcBaseBackupRestore::Prepare(const std::function<bool()>& steps, const std::string& succeeded,
                                  const std::string& failed) {
  bool ok = false;
  try {
    ok = steps();
  } catch (...) {
    app_params_.ShowError(failed);
    throw;
  }
  if (ok)
    app_params_.LogMessage(succeeded);
  else
    app_params_.ShowError(failed);
  return ok;
}

// The value is trimmed before the test, so one made of blanks counts as missing and the engine's
// default is taken.
std::string TcBaseBackupRestore::GetServiceName() {
  Registry registry;
  std::string name = Trim(registry.ReadString(server_registry_key_, kServiceValue).value_or(""));
  return name.empty() ? Engine().DefaultServiceName(ServerIdentity()) : name;
}

THomeLock::~THomeLock() {
  if (fd_ >= 0)
    close(fd_);
}

// One object serves one folder: once it holds a lock, further calls answer true without looking at
// `folder`.
bool THomeLock::TryLock(const std::string& folder) {
  if (fd_ >= 0)
    return true;
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile, such as service commands; a
  // copy inherited by one of them would hold the lock after this object is gone.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return true;
  // LOCK_NB makes a taken lock answer at once instead of waiting for the other process.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  // The lock lives as long as this descriptor stays open, so it is kept until the destructor.
  fd_ = fd;
  return true;
}

bool TcBaseBackupRestore::LockHome(THomeLock& lock, const std::string& home) {
  if (lock.TryLock(home))
    return true;
  app_params_.ShowError("Резервне копіювання або відновлення бази даних у " + home +
                        " уже виконує інший процес. Дочекайтеся завершення його роботи.");
  return false;
}

// A service that is not running needs no command and answers true. After a stop command the state
// asked anew decides, not the command itself. True says nothing about the files; whether they are
// consistent is for the engine's IsShutDown.
bool TcBaseBackupRestore::StopServer() {
  std::string service = GetServiceName();
  if (IsServiceInState(service, kServiceRunning)) {
    StopServiceByCommand(service);
    if (!IsServiceInState(service, kServiceStopped)) {
      app_params_.ShowError(kNotStopped);
      return false;
    }
  }
  return true;
}

bool TcBaseBackupRestore::StartServer() {
  std::string service = GetServiceName();
  int error_code = 0;
  bool result;
  if (IsServiceInState(service, kServiceStopped, &error_code)) {
    result = StartServiceByCommand(service);
    if (!result)
      app_params_.ShowError(kNotStarted);
  } else {
    // Not stopped and no error means the service is taken as running already; a state that could
    // not be read makes the answer false.
    result = error_code == 0;
  }
  if (result)
    app_params_.LogMessage(kStarted);
  return result;
}

bool TcBaseBackupRestore::IsServerVersionSupported(const std::string& version, bool is_xe) {
  return Engine().IsVersionSupported(version, is_xe);
}

const BackupEngine& TcBaseBackupRestore::Engine() {
  // If CreateBackupEngine throws, engine_ stays empty and the next call tries again.
  if (!engine_) {
    engine_ =
        CreateBackupEngine(connect_.GetSession().GetDialect().EngineName(), server_registry_key_);
  }
  return *engine_;
}

bool TcBaseBackupRestore::CheckArchiveValidity() {
  try {
    archive_valid_ = ValidateArchive();
  } catch (const EUserCanceled&) {
    // A cancel during validation ends here as a plain false; other exceptions go on to the caller.
    app_params_.LogMessage(kCanceledByUser);
    CancelArchiving();
    return false;
  }
  return archive_valid_;
}

void TcBaseBackupRestore::CancelArchiving() {
  archive_valid_ = false;
  cancel_requested_ = true;
}

void TcBaseBackupRestore::ArchiveProgress(int percent) {
  if (progress_->IsCanceled() || (InterruptRequested() && StopsOnInterruption()))
    throw EUserCanceled(kCanceled);
  if (handler_.Damaged) {
    // Damage raises nothing here, so the archive work can end in order and the collected damage
    // still reaches the report.
    CancelArchiving();
    return;
  }
  progress_->SetDetailPosition(DetailPosition(stage_, percent));
  progress_->SetTotalPosition(TotalPosition(stage_, percent));
}

namespace {

// Testing reads every byte and keeps none.
class TDiscardingTarget : public IArchiveReadTarget {
 public:
  class Nothing : public Piece {
   public:
    void Write(const char*, size_t) override {}
  };
  std::unique_ptr<Piece> Open(size_t, uint64_t) override { return std::make_unique<Nothing>(); }
  void Finished(size_t) override {}
};

}  // namespace

void TcBaseBackupRestore::ArchiveBytesProgress(uint64_t done, uint64_t total, int& shown) {
  // An archive without any bytes counts as done, which also avoids a division by zero. With a
  // total of 1000, 15 and 19 bytes both give 1 percent and only the first moves the bars; 20 bytes
  // give 2.
  int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  if (percent != shown) {
    shown = percent;
    ArchiveProgress(percent);
  }
}

bool TcBaseBackupRestore::TestArchive(const TBackupArchiveReader& reader) {
  // A request left from earlier work would end the test at its first progress call.
  cancel_requested_ = false;
  std::vector<size_t> all(reader.Entries().size());
  // Fills in the indexes 0, 1, 2 and so on, which selects every entry.
  std::iota(all.begin(), all.end(), 0);
  TDiscardingTarget discard;
  // Below any percentage, so that 0 percent is reported too and a cancel is noticed at the start.
  int shown = -1;
  reader.ReadInParallel(
      all, discard,
      [&](uint64_t done, uint64_t total) {
        ArchiveBytesProgress(done, total, shown);
        return !cancel_requested_;
      },
      [&](size_t index, const EBackupArchive& error) {
        handler_.OnArchiveError(error, reader.Entries()[index].name);
      });
  // Damage is tested beside the flag, since an error recorded after the last progress call has not
  // set cancel_requested_.
  return !handler_.Damaged && !cancel_requested_;
}

}  // namespace korvex
