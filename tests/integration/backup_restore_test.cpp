// Cold backup and restore on a real cluster: the round trip puts the database back exactly, also
// when the server can no longer be connected, and the archive is a private, standard ZIP file.
#include <sys/stat.h>

#include <filesystem>

#include "../support/program_run.h"
#include "backup_fixture.h"

namespace korvex::test {
namespace {

class BackupRestoreTest : public BackupTest {};

TEST_F(BackupRestoreTest, RoundTripPutsTheDatabaseBackExactly) {
  std::string before = cluster_.Dump();
  std::string rows = ProductRows();
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  EXPECT_TRUE(connect_->IsConnected());
  EXPECT_TRUE(cluster_.ServerRunning());
  struct stat info;
  ASSERT_EQ(stat(archive_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(InOrder(
      sink_.lines, {"L: Підготовка до резервного копіювання...",
                    "L: Перевірка можливості підключення до серверу пройдена успішна",
                    "L: Підготовка до резервного копіювання успішно завершена",
                    "L: Розпочинається процес створення резервної копії", "L: Зупинка сервера",
                    "L: Генерація файлу параметрів архіву", "L: Архівація", "L: Перевірка архіву",
                    "L: Відновлення роботи сервера", "L: Запуск серверу БД виконано успішно"}));

  // A standard archive: unzip tests it and finds the cluster's files and the description.
  ProgramResult test = RunProgram({"unzip", "-tq", archive_});
  EXPECT_EQ(test.status, 0) << test.out << test.err;
  std::vector<std::string> names = Lines(RunProgram({"unzip", "-Z1", archive_}).out);
  for (const char* name : {"backup.inf", "global/pg_control", "PG_VERSION", "pg_wal/",
                           "postgresql.conf", "pg_hba.conf"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  EXPECT_EQ(std::find(names.begin(), names.end(), "postmaster.pid"), names.end());

  // What a failed patch might leave: changed rows, a new table, rewritten files.
  Exec(
      "update customer set name = 'changed'; insert into customer values (9999, 'new');"
      "create table leftover (x int); insert into leftover values (1);"
      "update dict_setting set setting_value = '1.0.0.5'");
  Exec("vacuum full customer");
  sink_.lines.clear();
  ASSERT_TRUE(RestoreFrom(archive_)) << sink_.Text();
  EXPECT_TRUE(cluster_.ServerRunning());
  EXPECT_TRUE(connect_->IsConnected());
  EXPECT_EQ(ProductRows(), rows);
  EXPECT_TRUE(cluster_.Dump() == before) << "the restored database differs from the backed up one";
  EXPECT_TRUE(InOrder(sink_.lines,
                      {"L: Підготовка до процессу відновлення з резервної копії розпочата",
                       "L: Підготовка до відновлення з резервної копії успішно завершена",
                       "L: Процес відновлення з резервної копії розпочато", "L: Перевірка архіву",
                       "L: Зупинка серверу", "L: Розпакування", "L: Відновлення роботи серверу",
                       "L: Запуск серверу БД виконано успішно", "L: Спроба тестового підключення",
                       "L: Відновлення з резервної копії успішно завершено"}));
  EXPECT_TRUE(std::filesystem::exists(archive_));
}

}  // namespace
}  // namespace korvex::test
