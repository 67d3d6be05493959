/*
 * Takes a cold backup in two calls: IsPrepare checks everything that can be checked while the
 * server runs, and IsExecute stops the server, archives its files, tests the archive and starts
 * the server again. IsPrepare leaves the facts about the database in information_ and the size,
 * date and comment in the base class; Description writes them into the archive, from where a
 * restore can read them. IsExecute demands the prepared_ flag that a successful preparation sets.
 * Once the server is stopped, errors of the archive work are held back until it has been started
 * again.
 */
#include "backup/db_backup.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <set>
#include <thread>

#include "backup/backup_engine.h"
#include "backup/backup_errors.h"
#include "db/session.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/versions.h"

namespace korvex {
namespace {

constexpr const char* kFailed = "Підготовка до резервного копіювання завершена з помилками";
constexpr const char* kOperationCanceled = "Операцію відмінено";
constexpr const char* kWaitForServer = "Дочекайтесь відновлення роботи сервера.";
// An engine whose archives this build cannot put back gets no backup: it would only look like one.
constexpr const char* kNotRestorableEngine =
    "Відновлення цієї бази даних з резервної копії ця збірка ще не виконує, тож копію не зроблено";

// Empty when the version of the program file cannot be read; the description then holds an empty
// Version value.
std::string ProgramFileVersion() {
  TFileVersionInfo info;
  return ReadFileVersionInfo(info) ? info.FileVersion : std::string();
}

// A bare name such as "copy.zip" has an empty parent and gives ".", the current folder;
// "/a/copy.zip" gives "/a".
std::string FolderOfFile(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

}  // namespace

TcDBBackup::~TcDBBackup() = default;

// Asks only when something already lies at that path. A path that cannot be examined counts as
// free here, as the error_code form answers false.
bool TcDBBackup::CheckArchiveFileName(const std::string& name) {
  std::error_code error;
  if (!std::filesystem::exists(name, error))
    return true;
  return AppParams().AskQuestion("Вказаний файл вже існує. Замінити?") == 6;
}

bool TcDBBackup::IsPrepare(const std::string& archive_file_name, const std::string& comment) {
  Check(!archive_file_name.empty(),
        "Розробнику, файл повинен був бути вибраний ще до виклику PrepareBackUpDatabase");
  IApplicationParams& sink = AppParams();
  sink.LogMessage("Підготовка до резервного копіювання...");
  // An earlier preparation must not let IsExecute run after this one has failed, so the flag falls
  // first and rises only after all checks have passed.
  prepared_ = false;
  SetArchiveFileName(archive_file_name);
  return Prepare(
      [&] {
        sink.LogMessage("Перевірка, чи встановлений сервер БД");
        if (!IsServerInstalled()) {
          sink.ShowError("На даному компьютері не встановлений сервер БД");
          return false;
        }
        sink.LogMessage("Сервер знайдено за шляхом: \r\n" + server_path_);
        sink.LogMessage("Перевірка можливості підключення до серверу");
        bool connected = false;
        // The reason has been shown already, so only the failure is passed on.
        if (!CheckConnectionAsked(connected))
          return false;
        if (!connected) {
          sink.ShowError("Неможливо приєднатися до сервера БД");
          return false;
        }
        sink.LogMessage("Перевірка можливості підключення до серверу пройдена успішна");
        // Dropped before the new one is built: should reading the server throw, no facts of an
        // earlier preparation remain.
        information_.reset();
        information_ = std::make_unique<TcLiveDBInformation>(GetOwnSession(true), Engine());
        sink.LogMessage("Інформація про БД:\r\n" + DatabaseInformationText());
        // Asked before any size is counted, as such a backup is refused whatever the disk space.
        if (!Engine().CanRestore()) {
          sink.ShowError(kNotRestorableEngine);
          return false;
        }
        sink.LogMessage("Перевірка наяності необхідного місця на диску");
        // Without files the size would be 0, which IsCheckNeedFreeSpace does not accept.
        Check(!information_->FilePaths.empty(), "TcDBBackup.IsPrepare: немає файлів БД");
        // The rounding applies to the sum: per file it would count every one of a cluster's
        // thousands of small files as 4 MB and refuse backups on disks with ample room.
        uint64_t bytes = 0;
        for (const std::string& path : information_->FilePaths)
          bytes += std::filesystem::file_size(path);
        size_mb_ = static_cast<uint32_t>(MegabytesOf(bytes));
        if (!IsCheckNeedFreeSpace()) {
          sink.ShowError("На жорсткому диску " + MountPointOf(FolderOfFile(ArchiveFileName())) +
                         " недостатньо місця\r\nдля створення архівної копії БД");
          return false;
        }
        // Date and time are those of the preparation, and it is these that the description and the
        // closing message show.
        date_ = ShortDateText();
        time_ = LongTimeText();
        program_version_ = ProgramFileVersion();
        comment_ = comment;
        prepared_ = true;
        // IsExecute is going to stop the server, so the private session is closed here; passing
        // false avoids a new logon just for that.
        GetOwnSession(false).Disconnect();
        return true;
      },
      "Підготовка до резервного копіювання успішно завершена", kFailed);
}

// Compares the free space with the expected archive, a sixth of the data. The strict comparison
// matches the figure shown to the user: for 14 MB, 14 / 6 is 2, so at least 3 must be free, and
// ArchiveSizeText also says 3.
bool TcDBBackup::IsCheckNeedFreeSpace() {
  Check(size_mb_ > 0, "TcDBBackup.IsCheckNeedFreeSpace: Размер архива <= 0\r\n");
  // The folder is asked about, since the archive itself need not exist yet.
  uint64_t free = FreeSpaceOf(FolderOfFile(ArchiveFileName()), 20);
  if (size_mb_ / 6 < free)
    return true;
  AppParams().ShowError("Не вистачає місця на диску для створення файлу копії\r\nНеобхідно: " +
                        ArchiveSizeText() + "Mb\r\nДоступно: " + std::to_string(free) + "Mb");
  return false;
}

// Archiving fills the total bar from 5 to 75, validation from 75 to 95, and the restart stands at
// 95. Half of the archiving gives 50 * 70 / 100 + 5 = 40, half of the validation 85. The bounds
// must agree with the starting positions IsExecute gives to SetTotalRange, or the bar would jump
// between stages.
int TcDBBackup::TotalPosition(int stage, int percent) {
  switch (stage) {
    case kStageInitialization:
      return 0;
    case kStageArchiving:
      return percent * 70 / 100 + 5;
    case kStageValidation:
      return percent * 20 / 100 + 75;
    case kStageRestart:
      return 95;
    default:
      throw AssertionError("Розробнику, не могли потрапити в case-else");
  }
}

// Builds the description as INI text: one section of general facts, then a section for each file
// group that has files, named by the group's number, with file names as keys and their folders as
// values. Needs information_ and server_path_ from a preparation.
std::string TcDBBackup::Description() const {
  Check(!server_path_.empty(), "TcDBBackup.SaveArchivInformation: не указан путь к серверу\r\n");
  const TcLiveDBInformation& info = *information_;
  std::string text = "[" + std::string(kDescriptionSection) + "]\r\n";
  auto key = [&text](const std::string& name, const std::string& value) {
    text += name + "=" + value + "\r\n";
  };
  key("Date", date_);
  key("Time", time_);
  key("Drive", MountPointOf(info.OracleHome));
  key("Size(MByte)", std::to_string(size_mb_));
  key("Comment", comment_);
  key("Localhost", info.Host);
  key("Version", program_version_);
  key("OraVersion", info.Version);
  key("IsOraXE", info.IsXE ? "-1" : "0");
  key("OracleHome", info.OracleHome);
  key("OracleSID", info.SID);
  for (int group = kDataFiles; group <= kParameterFiles; ++group) {
    // A line of the file map ends in a comma and its group. The comma belongs to the test: a line
    // ending in ",11" does not match ",1".
    std::string suffix = "," + std::to_string(group);
    std::set<std::string> names;
    bool any = false;
    for (const std::string& line : info.FileMap) {
      if (!line.ends_with(suffix))
        continue;
      // The heading waits for the first matching line, so a group without files leaves no empty
      // section.
      if (!any)
        text += "[" + std::to_string(group) + "]\r\n";
      any = true;
      std::string name = FileMapName(line);
      // A name stands only once as a key in its section; the first line that has it wins.
      if (names.insert(name).second)
        key(name, FileMapFolder(line));
    }
  }
  return text;
}

// Answers true or leaves by an exception, EUserCanceled from ArchiveProgress among them, so the
// caller's `archived` becomes true only after Close has returned.
bool TcDBBackup::Archive(const TClusterTree& tree) {
  TBackupArchiveWriter writer(ArchiveFileName());
  for (const TClusterItem& folder : tree.folders)
    writer.AddFolder(folder.name, folder.info);
  for (const TClusterItem& link : tree.links)
    writer.AddLink(link.name, link.link_target, link.info);
  for (const TClusterItem& file : tree.files)
    writer.AddFile(file.name, file.path, file.info);
  writer.AddBuffer(kDescriptionName, Description());
  int shown = -1;
  writer.Close([this, &shown](double done) {
    // `done` is a fraction: 0.426 gives 42. Calls within the same percent skip the display but
    // still answer whether to go on.
    int percent = static_cast<int>(done * 100);
    if (percent != shown) {
      shown = percent;
      ArchiveProgress(percent);
    }
    return !cancel_requested_;
  });
  return true;
}

// Opens the finished file anew, so the test covers what was really written to the disk. Called
// through CheckArchiveValidity, which keeps the answer in archive_valid_.
bool TcDBBackup::ValidateArchive() {
  TBackupArchiveReader reader(ArchiveFileName());
  return TestArchive(reader);
}

bool TcDBBackup::IsExecute() {
  Check(prepared_, "TcDBBackup.IsExecute визываем только после TcDBBackup.IsPrepare\r\n");
  IApplicationParams& sink = AppParams();
  IShowProgress& progress = Progress();
  // Stays false when the lock or the stop fails, so those ways out end as a failed backup.
  bool result = false;
  progress.StartProgress("Створення резервної копії; сумарно", "");
  sink.LogMessage("Розпочинається процес створення резервної копії");
  // Declared outside the try block, so the lock is held until the method ends, past the restart of
  // the server, and no other backup or restore can step in between.
  THomeLock home_lock;
  try {
    stage_ = kStageInitialization;
    progress.SetTotalRange(0, 100, 0);
    progress.SetDetailCaption("Ініціалізація");
    progress.SetDetailRange(0, 100, 50);
    // The caller's connection has to go before its server is stopped; RestoreMainSession brings it
    // back after the restart.
    DisconnectMainSession();
    progress.SetDetailRange(0, 100, 50);
    progress.SetDetailCaption("Зупинка сервера");
    sink.LogMessage("Зупинка сервера");
    // Should this process die while the server is down (SIGKILL, a crash, a second signal), a
    // watcher starts it again: a backup only reads the files, so the server may start on them.
    RunIfThisProcessDies start_on_death(ServiceStartCommand(GetServiceName()));
    // While another backup or restore of the cluster manages its server, this one touches nothing.
    if (LockHome(home_lock, information_->OracleHome) && StopServer()) {
      // An error while the server is down goes on only once the server runs again: a backup that
      // failed never leaves the database stopped.
      std::exception_ptr failure;
      std::string reason;
      // Files of a server that did not shut down cleanly are no consistent copy.
      if (!Engine().IsShutDown(information_->OracleHome, information_->MajorVersion(), reason)) {
        sink.ShowError("Сервер БД зупинено не повністю (" + reason +
                       "). Резервну копію не створено");
      } else {
        // Both flags may still hold the outcome of an earlier run: a stale cancel would end the
        // archiving at once, a stale true would pass for a tested archive.
        archive_valid_ = false;
        cancel_requested_ = false;
        handler_.Clear();
        // Only an archive this backup put in place is removed when it fails: until then the file
        // there (an earlier backup the user chose to replace) is left as it was.
        bool archived = false;
        try {
          sink.LogMessage("Генерація файлу параметрів архіву");
          // Listed again now that the server is stopped, because the running server may have added
          // or removed files since the preparation.
          TClusterTree tree = information_->ReadTree();
          sink.LogMessage("Налаштування параметрів архіватора");
          // Taken as a success from here on; each failure below sets it back to false.
          result = true;
          progress.SetTotalRange(0, 100, 5);
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          progress.SetDetailCaption("Архівація");
          sink.LogMessage("Архівація");
          // ArchiveProgress maps its percentages by stage_, so the stage changes before the work
          // that reports them.
          stage_ = kStageArchiving;
          progress.SetDetailRange(0, 100, 0);
          try {
            // A cancel and an archive error both leave `archived` false and share the branch
            // below; only the error has a text to show.
            archived = Archive(tree);
          } catch (const EUserCanceled&) {
          } catch (const EBackupArchive& error) {
            sink.ShowError(error.what());
          }
          if (!archived) {
            result = false;
            progress.SetTotalCaption(kOperationCanceled);
            sink.LogMessage(kOperationCanceled);
            progress.SetDetailCaption(kWaitForServer);
          } else {
            progress.SetTotalRange(0, 100, 75);
            progress.SetDetailCaption("Перевірка валідності");
            sink.LogMessage("Перевірка архіву");
            stage_ = kStageValidation;
            progress.SetDetailRange(0, 100, 0);
            if (!CheckArchiveValidity()) {
              sink.ShowError("Не вдалося створити валідний архів.\r\n");
              result = false;
            }
          }
        } catch (...) {
          failure = std::current_exception();
          // Marks the archive as bad, so one that is already in place is removed below.
          archive_valid_ = false;
          result = false;
        }
        // A cancel during validation gets here with `archived` true and archive_valid_ false, and
        // the untested file goes. A cancel during archiving leaves `archived` false, and whatever
        // lies at the path stays.
        if (archived && !archive_valid_) {
          std::error_code ignored;
          // A file that cannot be removed must not raise an error here, as the server is still
          // down and has to be started next.
          std::filesystem::remove(ArchiveFileName(), ignored);
        }
      }
      // Reached as well when the files were refused as inconsistent or the archiving failed.
      stage_ = kStageRestart;
      progress.SetTotalRange(0, 100, 95);
      progress.SetDetailCaption("Відновлення роботи сервера");
      sink.LogMessage("Відновлення роботи сервера");
      progress.SetDetailRange(0, 100, 50);
      // The main session can only come back to a server that runs again.
      bool started = StartServer();
      // A good archive is kept even if the server does not come back, but the backup is then
      // reported as failed.
      result = result && started;
      // Comes before the rethrow, so the user sees the collected damage even when an exception
      // ends the work.
      handler_.Report(sink);
      if (started)
        RestoreMainSession();
      if (failure)
        std::rethrow_exception(failure);
    }
  } catch (...) {
    // The display is closed on this way out too; the exception then takes the place of the closing
    // message.
    progress.FinishProgress();
    throw;
  }
  progress.FinishProgress();
  if (result) {
    sink.LogMessage("Створення резервної копії успішно завершено.\r\nІнформація про архів: \r\n" +
                    ArchiveInformationText());
  } else {
    sink.ShowError("Під час створення резервної копії відбулись помилки");
  }
  return result;
}

std::string TcDBBackup::DatabaseInformationText() const {
  const TcLiveDBInformation& info = *information_;
  uint64_t bytes = 0;
  for (const std::string& path : info.FilePaths) {
    std::error_code error;
    uint64_t size = std::filesystem::file_size(path, error);
    // This text only informs, so a file whose size cannot be read counts as 0 instead of ending
    // the preparation.
    bytes += error ? 0 : size;
  }
  // The shift by 20 gives whole megabytes without the gain of MegabytesOf: 10485760 bytes appear
  // as 10 here but as 14 in size_mb_.
  return "Версія сервера БД: " + info.Version + "\r\nІдентифікатор кластера: " + info.SID +
         "\r\nКаталог даних: " + info.OracleHome + "\r\nLocalhost: " + info.Host +
         "\r\nФайли конфігурації: " + Join(info.ConfigFiles(), ",") +
         "\r\nФайли БД: " + std::to_string(info.FilePaths.size()) + " (" +
         std::to_string(bytes >> 20) + " Mb)";
}

// Can be called without a preparation: drive and host are then empty. The size shown is the
// estimate of ArchiveSizeText, not the length of the finished file.
std::string TcDBBackup::ArchiveInformationText() const {
  const std::string indent = "     ";
  std::string drive = information_ ? MountPointOf(information_->OracleHome) : std::string();
  std::string host = information_ ? information_->Host : std::string();
  return indent + "Назва архіву: " + ArchiveFileName() + "\r\n" + indent + "Сервер: " + host +
         "\r\n" + indent + "Диск: " + drive + "\r\n" + indent + "Розмір: " + ArchiveSizeText() +
         " (Mb)\r\n" + indent + "Дата створення копії: " + date_ + "\r\n" + indent +
         "Час створення копії: " + time_ + "\r\n" + indent +
         "Версія програми: " + program_version_ + "\r\n" + indent + "Коментар: " + comment_;
}

}  // namespace korvex
