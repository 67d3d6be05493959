// A cluster laid out over several places: a tablespace in a folder outside the data directory and
// pg_wal moved to a folder of its own behind a link (as initdb --waldir makes it). The round trip
// in place puts the data back, the links lead where they did, files that appeared since are
// gone, and every file and folder keeps its mode and owner; also when the links and the folders
// they lead to were lost while the server was down.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "backup_fixture.h"

namespace korvex::test {
namespace {

struct Stamp {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  bool operator==(const Stamp&) const = default;
};

// Every file and folder below `root` (itself as ".") with its mode and owner.
std::map<std::string, Stamp> Stamps(const std::string& root) {
  std::map<std::string, Stamp> stamps;
  auto add = [&stamps](const std::string& name, const std::filesystem::path& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0)
      stamps[name] = {info.st_mode, info.st_uid, info.st_gid};
  };
  add(".", root);
  for (const auto& item : std::filesystem::recursive_directory_iterator(root))
    add(std::filesystem::relative(item.path(), root).string(), item.path());
  return stamps;
}

class BackupLayoutTest : public BackupTest {
 protected:
  BackupLayoutTest() {
    wal_ = cluster_.OwnedFolder("wal");
    cluster_.LinkWal(wal_);
    AddTablespace();
    link_ = cluster_.DataDirectory() + "/" + tablespace_link_;
  }

  std::string Rows() { return SpacedRows(cluster_.Cluster().Address()); }

  // Changes of a failed patch that reach both places: rows, a rewritten table with a new file in
  // the tablespace, a new table there, and WAL written past the backup.
  void ChangeEverything() {
    Exec(
        "update spaced set note = 'changed'; insert into spaced values (9999, 'new');"
        "create table spaced_new (x int) tablespace outside_space;"
        "insert into spaced_new select generate_series(1, 1000)");
    Exec("vacuum full spaced");
    Exec("update customer set name = 'changed'");
    Exec("checkpoint");
  }

  std::string wal_;
  std::string link_;
};

TEST_F(BackupLayoutTest, ATablespaceAndALinkedWalComeBackInPlace) {
  std::string rows = Rows();
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  std::map<std::string, Stamp> tablespace = Stamps(tablespace_);
  Stamp wal_folder = Stamps(wal_)["."];
  ChangeEverything();
  ASSERT_NE(Rows(), rows);
  ASSERT_NE(Stamps(tablespace_).size(), tablespace.size()) << "the change made no new file";

  sink_.lines.clear();
  ASSERT_TRUE(RestoreFrom(archive_)) << sink_.Text();
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(cluster_.Query("select count(*) from pg_class where relname = 'spaced_new'"), "0|\n");
  EXPECT_EQ(LinkOf(cluster_.DataDirectory() + "/pg_wal"), wal_);
  EXPECT_EQ(LinkOf(link_), tablespace_);
  EXPECT_EQ(Stamps(tablespace_), tablespace) << "files, modes or owners in the tablespace differ";
  EXPECT_EQ(Stamps(wal_)["."], wal_folder);
}

// A failed patch that made a tablespace: after the restore the cluster knows none, its place is
// empty again (the place itself kept), so the patch can make it there once more.
TEST_F(BackupLayoutTest, ATablespaceMadeAfterTheBackupGoesAndCanBeMadeAgain) {
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  std::string later = cluster_.OwnedFolder("later");
  std::string unrelated = cluster_.OwnedFolder("later/PG_14_201909212");
  Exec("create tablespace later_space location '" + later + "'");
  Exec(
      "create table later_table (x int) tablespace later_space; insert into later_table values "
      "(1)");

  ASSERT_TRUE(RestoreFrom(archive_)) << sink_.Text();
  EXPECT_EQ(cluster_.Query("select count(*) from pg_tablespace where spcname = 'later_space'"),
            "0|\n");
  EXPECT_TRUE(std::filesystem::is_directory(later));
  EXPECT_TRUE(std::filesystem::is_directory(unrelated)) << "another version's folder went too";
  Exec("create tablespace later_space location '" + later + "'");
  Exec("create table later_table (x int) tablespace later_space");
}

TEST_F(BackupLayoutTest, LinksAndTheirFoldersLostWhileTheServerWasDownAreRecreated) {
  std::string rows = Rows();
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  std::map<std::string, Stamp> tablespace = Stamps(tablespace_);
  std::map<std::string, Stamp> wal = Stamps(wal_);
  ChangeEverything();
  cluster_.Stop();
  for (const std::string& path : {cluster_.DataDirectory() + "/pg_wal", link_, wal_, tablespace_})
    std::filesystem::remove_all(path);

  // The server cannot be reached: the restore goes by the archive's description.
  sink_.lines.clear();
  ASSERT_TRUE(RestoreFrom(archive_)) << sink_.Text();
  EXPECT_TRUE(sink_.HasLog("Сервер БД недоступний: відновлення за описом архіву в " +
                           cluster_.DataDirectory()))
      << sink_.Text();
  EXPECT_TRUE(cluster_.ServerRunning());
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(LinkOf(cluster_.DataDirectory() + "/pg_wal"), wal_);
  EXPECT_EQ(LinkOf(link_), tablespace_);
  EXPECT_EQ(Stamps(tablespace_), tablespace) << "files, modes or owners in the tablespace differ";
  std::map<std::string, Stamp> restored_wal = Stamps(wal_);
  EXPECT_EQ(restored_wal["."], wal["."]);
  for (const auto& [name, stamp] : wal) {
    // The started server may have recycled a segment since; what is there kept its stamp.
    if (restored_wal.contains(name)) {
      EXPECT_EQ(restored_wal[name], stamp) << name;
    }
  }
}

}  // namespace
}  // namespace korvex::test
