// Faults around a cold backup and a restore: a service that will not stop or start, a server that
// did not shut down cleanly, a disk that fills while the archive is written, a rename that fails,
// a cancel from the progress display, too little room, a role without the settings grant, a
// restore whose writes fail. Nothing is lost, no half-done state is reported as success, and the
// server is left running except after a restore that stopped half-way.
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>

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
  std::string archive = disk.Path() + "/backup.bkp";
  TcDBBackup backup(nullptr, *connect_, sink_, nullptr);
  ASSERT_TRUE(backup.IsPrepare(archive, "")) << sink_.Text();
  // The room the check saw is taken before the archive is written.
  uint64_t free = std::filesystem::space(disk.Path()).available;
  WriteFile(disk.Path() + "/filler", std::string(free - 64 * 1024, 'x'));
  EXPECT_FALSE(backup.IsExecute());
  EXPECT_TRUE(sink_.HasError(kBackupFailed)) << sink_.Text();
  EXPECT_EQ(FolderNames(disk.Path()), std::vector<std::string>{"filler"});
  EXPECT_TRUE(cluster_.ServerRunning());
  EXPECT_TRUE(connect_->IsConnected());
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

}  // namespace
}  // namespace korvex::test
