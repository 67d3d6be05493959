// Faults around a cold backup and a restore: a service that will not stop or start, a server that
// did not shut down cleanly, a disk that fills while the archive is written, a rename that fails,
// a cancel from the progress display, too little room, a role without the settings grant, a
// restore whose writes fail. Nothing is lost, no half-done state is reported as success, and the
// server is left running except after a restore that stopped half-way.
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../support/file_size_limit.h"
#include "../support/program_run.h"
#include "../support/temp_folder.h"
#include "backup_fixture.h"
#include "platform/errors.h"

namespace korvex::test {
namespace {

constexpr const char* kBackupFailed = "Під час створення резервної копії відбулись помилки";

// A small file system of its own (tmpfs), unmounted at the end.
class ScopedTmpfs {
 public:
  explicit ScopedTmpfs(const std::string& size) {
    std::string pattern = "/tmp/korvex-tmpfs-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    std::string options = "size=" + size + ",mode=0700";
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_)
      umount(path_.c_str());
    rmdir(path_.c_str());
  }
  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder))
    names.push_back(item.path().filename().string());
  return names;
}

// A progress display that holds the work at each of `captions` (a detail caption) until the test
// lets it go on.
class PausingProgress : public TcNullIShowProgressImp {
 public:
  explicit PausingProgress(std::vector<std::string> captions) : captions_(std::move(captions)) {}
  void SetDetailCaption(const std::string& text) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (std::find(captions_.begin(), captions_.end(), text) == captions_.end())
      return;
    held_ = text;
    changed_.notify_all();
    changed_.wait(lock, [this] { return held_.empty(); });
  }
  // False when the work was not held there within a minute.
  bool WaitUntilHeldAt(const std::string& caption) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return held_ == caption; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }

 private:
  std::vector<std::string> captions_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string held_;
};

class BackupFaultTest : public BackupTest {
 protected:
  // A restore that failed half-way says so, leaves the server stopped and the archive kept, and a
  // second restore brings back `rows`.
  void ExpectHalfDoneAndRepeatable(const std::string& rows) {
    EXPECT_TRUE(
        sink_.HasError("Відновлення не завершено: файли бази даних відновлено лише "
                       "частково. Сервер БД залишено зупиненим; архів " +
                       archive_ + " збережено, відновлення можна повторити."))
        << sink_.Text();
    EXPECT_TRUE(sink_.HasError("Під час відновлення з резервної копії виникли помилки"));
    EXPECT_FALSE(cluster_.ServerRunning());
    ASSERT_TRUE(std::filesystem::exists(archive_));

    sink_.lines.clear();
    ASSERT_TRUE(RestoreFrom(archive_)) << sink_.Text();
    EXPECT_TRUE(cluster_.ServerRunning());
    EXPECT_EQ(ProductRows(), rows);
  }

  // A backup into "backup.bkp" of `folder` (a small file system) fails when the room the
  // preparation saw there is taken before the archive is written; the server runs again.
  void BackUpOntoAFilledDisk(const std::string& folder) {
    TcDBBackup backup(nullptr, *connect_, sink_, nullptr);
    ASSERT_TRUE(backup.IsPrepare(folder + "/backup.bkp", "")) << sink_.Text();
    uint64_t free = std::filesystem::space(folder).available;
    WriteFile(folder + "/filler", std::string(free - 64 * 1024, 'x'));
    EXPECT_FALSE(backup.IsExecute());
    EXPECT_TRUE(sink_.HasError(kBackupFailed)) << sink_.Text();
    EXPECT_TRUE(cluster_.ServerRunning());
  }

  std::string PgCtl(const std::string& arguments) {
    return test::PgCtl(cluster_.Cluster().Address(), arguments, cluster_.DataDirectory());
  }
};

TEST_F(BackupFaultTest, AServiceThatWillNotStopLeavesTheServerRunningAndNoArchive) {
  cluster_.SetServiceCommand("Stop", "true");
  EXPECT_FALSE(TakeBackup(archive_));
  EXPECT_TRUE(sink_.HasError("Операцію перервано. Сервер не вдалося зупинити")) << sink_.Text();
  EXPECT_TRUE(sink_.HasError(kBackupFailed));
  EXPECT_FALSE(std::filesystem::exists(archive_));
  EXPECT_TRUE(cluster_.ServerRunning());
}

TEST_F(BackupFaultTest, AServiceThatWillNotStartAgainKeepsTheValidArchive) {
  cluster_.SetServiceCommand("Start", "false");
  EXPECT_FALSE(TakeBackup(archive_));
  EXPECT_TRUE(sink_.HasError("Не вдалося запустити сервер БД")) << sink_.Text();
  EXPECT_FALSE(cluster_.ServerRunning());
  EXPECT_EQ(RunProgram({"unzip", "-tq", archive_}).status, 0);
}

TEST_F(BackupFaultTest, AServerThatDidNotShutDownCleanlyIsNotCopied) {
  cluster_.SetServiceCommand("Stop", PgCtl("stop -w -m immediate"));
  EXPECT_FALSE(TakeBackup(archive_));
  EXPECT_TRUE(
      sink_.HasError("Сервер БД зупинено не повністю (pg_controldata повідомляє стан "
                     "\"in production\"). Резервну копію не створено"))
      << sink_.Text();
  EXPECT_FALSE(std::filesystem::exists(archive_));
  EXPECT_TRUE(cluster_.ServerRunning());
}

TEST_F(BackupFaultTest, ADiskThatFillsWhileWritingLeavesNoArchive) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  ScopedTmpfs disk("64m");
  ASSERT_TRUE(disk.Mounted());
  BackUpOntoAFilledDisk(disk.Path());
  EXPECT_EQ(FolderNames(disk.Path()), std::vector<std::string>{"filler"});
  EXPECT_TRUE(connect_->IsConnected());
}

// A file the backup was to replace (an earlier backup the user chose to write over) stays as it
// was when the new archive cannot be written.
TEST_F(BackupFaultTest, ADiskThatFillsLeavesTheFileTheBackupWouldHaveReplaced) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  ScopedTmpfs disk("64m");
  ASSERT_TRUE(disk.Mounted());
  std::string archive = disk.Path() + "/backup.bkp";
  WriteFile(archive, "the earlier backup");
  BackUpOntoAFilledDisk(disk.Path());
  EXPECT_EQ(ReadFile(archive), "the earlier backup");
  EXPECT_EQ(FolderNames(disk.Path()).size(), 2u) << "a temporary file was left";
}

TEST_F(BackupFaultTest, AFailedRenameLeavesWhatWasThereAndTheServerRunning) {
  // The archive's place is taken by a folder: the rename into place fails.
  std::filesystem::create_directory(archive_);
  WriteFile(archive_ + "/keep", "kept");
  EXPECT_FALSE(TakeBackup(archive_));
  EXPECT_TRUE(sink_.HasError(kBackupFailed)) << sink_.Text();
  EXPECT_EQ(ReadFile(archive_ + "/keep"), "kept");
  EXPECT_EQ(FolderNames(cluster_.Folder().Path()).size(), 2u) << "a temporary file was left";
  EXPECT_TRUE(cluster_.ServerRunning());
}

TEST_F(BackupFaultTest, AnErrorWhileTheServerIsDownStartsItAgainAndLeavesNoArchive) {
  // A configuration file kept outside the data directory (as Debian keeps them) that cannot be
  // read once the server has stopped.
  std::string conf = cluster_.OwnedFolder("conf");
  std::string hba = conf + "/pg_hba.conf";
  std::string away = conf + "/away";
  Shell(AsServerOwner("mv '" + cluster_.DataDirectory() + "/pg_hba.conf' '" + hba + "'"));
  {
    std::ofstream settings(cluster_.DataDirectory() + "/postgresql.conf", std::ios::app);
    settings << "hba_file = '" << hba << "'\n";
  }
  cluster_.Stop();
  cluster_.EnsureRunning();
  connect_->Disconnect();
  connect_->Connect();
  cluster_.SetServiceCommand("Stop",
                             PgCtl("stop -w -m fast") + " && mv '" + hba + "' '" + away + "'");
  cluster_.SetServiceCommand("Start", "mv '" + away + "' '" + hba + "'; " +
                                          PgCtl("start -w -t 60 -l '" + conf + "/server.log'"));
  TcDBBackup backup(nullptr, *connect_, sink_, nullptr);
  ASSERT_TRUE(backup.IsPrepare(archive_, "")) << sink_.Text();
  try {
    backup.IsExecute();
    ADD_FAILURE() << "the backup went on without the file\n" << sink_.Text();
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find("Не вдалося прочитати " + hba), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(cluster_.ServerRunning()) << sink_.Text();
  EXPECT_TRUE(sink_.HasLog("Запуск серверу БД виконано успішно")) << sink_.Text();
  EXPECT_TRUE(connect_->IsConnected());
  EXPECT_FALSE(std::filesystem::exists(archive_));
}

TEST_F(BackupFaultTest, ACancelDuringArchivingLeavesNoArchive) {
  CancellingProgress cancel("Архівація", 2);
  EXPECT_FALSE(TakeBackup(archive_, &cancel));
  EXPECT_TRUE(sink_.HasLog("Операцію відмінено")) << sink_.Text();
  EXPECT_TRUE(sink_.HasError(kBackupFailed));
  EXPECT_FALSE(std::filesystem::exists(archive_));
  EXPECT_TRUE(cluster_.ServerRunning());
}

TEST_F(BackupFaultTest, TooLittleRoomIsRefusedWithTheSixthRule) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  ScopedTmpfs disk("1m");
  ASSERT_TRUE(disk.Mounted());
  TcDBBackup backup(nullptr, *connect_, sink_, nullptr);
  EXPECT_FALSE(backup.IsPrepare(disk.Path() + "/backup.bkp", ""));
  EXPECT_TRUE(sink_.HasError("Не вистачає місця на диску для створення файлу копії\r\nНеобхідно: " +
                             std::to_string(backup.SizeMB() / 6 + 1) + "Mb\r\nДоступно: 1Mb"))
      << sink_.Text();
  EXPECT_TRUE(sink_.HasError("Підготовка до резервного копіювання завершена з помилками"));
  EXPECT_TRUE(cluster_.ServerRunning());
}

TEST_F(BackupFaultTest, ARoleWithoutTheSettingsGrantIsToldWhichGrantToGive) {
  Exec("revoke pg_read_all_settings from \"" + cluster_.Database().Role() + "\"");
  TcDBBackup backup(nullptr, *connect_, sink_, nullptr);
  try {
    backup.IsPrepare(archive_, "");
    ADD_FAILURE() << "the preparation went on without the grant";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what())
                  .find("GRANT pg_read_all_settings TO " + cluster_.Database().Role()),
              std::string::npos)
        << error.what();
  }
}

TEST_F(BackupFaultTest, ARestoreStoppedHalfWayLeavesTheServerStoppedAndCanBeRepeated) {
  std::string rows = ProductRows();
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  Exec("update customer set name = 'changed'");
  sink_.lines.clear();
  CancellingProgress cancel("Розархівування", 1);
  EXPECT_FALSE(RestoreFrom(archive_, &cancel));
  ExpectHalfDoneAndRepeatable(rows);
}

TEST_F(BackupFaultTest, ARestoreWhoseWritesFailLeavesTheServerStoppedAndCanBeRepeated) {
  Exec("create table ledger as select g, md5(g::text) as entry from generate_series(1, 40000) g");
  std::string rows = ProductRows();
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  // The table's file gets a new name: the restore must write the old one whole.
  Exec("vacuum full ledger");
  sink_.lines.clear();
  {
    ScopedFileSizeLimit full(256 * 1024);
    EXPECT_FALSE(RestoreFrom(archive_));
  }
  bool write_failed = false;
  for (const std::string& line : sink_.lines)
    write_failed = write_failed || line.find("Помилка запису у файл") != std::string::npos;
  EXPECT_TRUE(write_failed) << sink_.Text();
  ExpectHalfDoneAndRepeatable(rows);
}

TEST_F(BackupFaultTest, ARestoreWhoseServiceWillNotStopChangesNothing) {
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  Exec("insert into customer values (5000, 'after the backup')");
  std::string rows = ProductRows();
  cluster_.SetServiceCommand("Stop", "true");
  sink_.lines.clear();
  EXPECT_FALSE(RestoreFrom(archive_));
  EXPECT_TRUE(sink_.HasError("Операцію перервано. Сервер не вдалося зупинити")) << sink_.Text();
  EXPECT_TRUE(cluster_.ServerRunning());
  EXPECT_EQ(ProductRows(), rows);
}

TEST_F(BackupFaultTest, ARestoreWhoseServerWillNotStartIsAFailedRestoreThatKeepsItsArchive) {
  std::string rows = ProductRows();
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  Exec("update customer set name = 'changed'");
  cluster_.SetServiceCommand("Start", "false");
  sink_.lines.clear();
  EXPECT_FALSE(RestoreFrom(archive_));
  EXPECT_TRUE(sink_.HasError("Не вдалося запустити сервер БД")) << sink_.Text();
  EXPECT_TRUE(sink_.HasError("Під час відновлення з резервної копії виникли помилки"));
  EXPECT_FALSE(sink_.HasLog("Відновлення з резервної копії успішно завершено"));
  EXPECT_FALSE(cluster_.ServerRunning());
  EXPECT_TRUE(std::filesystem::exists(archive_));
  // The files are back: the server started by hand holds the backed up rows.
  cluster_.EnsureRunning();
  EXPECT_EQ(ProductRows(), rows);
}

TEST_F(BackupFaultTest, ARestoreBringsBackAClusterThatNoLongerStarts) {
  std::string rows = ProductRows();
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  std::string table = cluster_.Query("select pg_relation_filepath('customer')");
  ASSERT_EQ(std::system(PgCtl("stop -w -m fast").c_str()), 0);
  // What a broken run might leave: a lost relation file and a configuration the server refuses.
  std::filesystem::remove(cluster_.DataDirectory() + "/" + table.substr(0, table.find('|')));
  WriteFile(cluster_.DataDirectory() + "/postgresql.auto.conf", "this is no setting\n");
  ASSERT_NE(std::system(PgCtl("start -w -t 20 -l /dev/null").c_str()), 0);

  sink_.lines.clear();
  ASSERT_TRUE(RestoreFrom(archive_)) << sink_.Text();
  EXPECT_TRUE(sink_.HasLog("Сервер БД недоступний: відновлення за описом архіву в " +
                           cluster_.DataDirectory()));
  EXPECT_TRUE(cluster_.ServerRunning());
  EXPECT_EQ(ProductRows(), rows);
}

// Another installer's backup or restore of the cluster, started while a restore of it runs (its
// server still up, then down with its files half back), is refused and touches nothing: it would
// otherwise stop or start the server under the first one, or write the files beside it.
TEST_F(BackupFaultTest, ABackupOrRestoreStartedWhileARestoreRunsIsRefused) {
  std::string rows = ProductRows();
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  Exec("update customer set name = 'changed'");
  const std::string busy = "E: Резервне копіювання або відновлення бази даних у " +
                           cluster_.DataDirectory() +
                           " уже виконує інший процес. Дочекайтеся завершення його роботи.";
  auto refused = [&busy](const RecordingAppParams& sink) {
    return std::find(sink.lines.begin(), sink.lines.end(), busy) != sink.lines.end();
  };
  PausingProgress paused({"Зупинка сервера", "Розархівування"});
  bool restored = false;
  std::thread first([&] { restored = RestoreFrom(archive_, &paused); });

  std::unique_ptr<db::Session> session = cluster_.Database().NewSession();
  TManageBaseConnect connect(*session, TAskLogonParameters{});
  std::string other_archive = cluster_.Folder().File("other.bkp");
  if (paused.WaitUntilHeldAt("Зупинка сервера")) {
    RecordingAppParams sink;
    TcDBBackup backup(nullptr, connect, sink, nullptr);
    EXPECT_TRUE(backup.IsPrepare(other_archive, "")) << sink.Text();
    EXPECT_FALSE(backup.IsExecute());
    EXPECT_TRUE(refused(sink)) << sink.Text();
    EXPECT_TRUE(cluster_.ServerRunning());
    EXPECT_FALSE(std::filesystem::exists(other_archive));
  } else {
    ADD_FAILURE() << "the first restore never came to the stop";
  }
  paused.Release();
  if (paused.WaitUntilHeldAt("Розархівування")) {
    RecordingAppParams sink;
    TcDBRestore restore(nullptr, connect, sink, nullptr);
    EXPECT_TRUE(restore.IsPrepare(archive_)) << sink.Text();
    EXPECT_FALSE(restore.IsExecute());
    EXPECT_TRUE(refused(sink)) << sink.Text();
    EXPECT_FALSE(cluster_.ServerRunning()) << "the server was started under the first restore";
  } else {
    ADD_FAILURE() << "the first restore never came to its files";
  }
  paused.Release();
  first.join();
  EXPECT_TRUE(restored) << sink_.Text();
  EXPECT_TRUE(cluster_.ServerRunning());
  EXPECT_EQ(ProductRows(), rows);
}

}  // namespace
}  // namespace korvex::test
