// Restore onto the same cluster kept in another data directory: cluster A's archive goes onto B,
// a copy of A's files elsewhere (the same system identifier) with a tablespace of its own place
// and a port of its own. B starts holding A's data, with its links and its configuration its own,
// and A is never touched. A cluster of another identity is refused and left as it was.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "backup_fixture.h"
#include "db/engines.h"

namespace korvex::test {
namespace {

std::string FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free port");
  }
  close(fd);
  return std::to_string(ntohs(address.sin_port));
}

// B: A's files copied into a folder of its own while A is stopped, its tablespace copied beside
// it and relinked, listening on its own port and socket. Stopped by its data folder and removed
// when the object ends.
class ClusterCopy {
 public:
  ClusterCopy(BackupCluster& original, const std::string& tablespace_link) {
    std::string pattern = "/tmp/korvex-pg-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    if (geteuid() == 0)
      Shell("chown postgres: '" + dir_ + "'");
    original.Stop();
    Shell("cp -a '" + original.DataDirectory() + "' '" + Data() + "'");
    std::string link = Data() + "/" + tablespace_link;
    Shell("cp -a '" + LinkOf(link) + "' '" + Tablespace() + "'");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(Tablespace(), link);
    Shell("chown -h --reference='" + Tablespace() + "' '" + link + "'");
    original.EnsureRunning();
    address_ = original.Cluster().Address();
    address_.host = dir_;
    address_.port = FreePort();
    WriteFile(Data() + "/korvex.conf", "port = " + address_.port +
                                           "\nlisten_addresses = ''\nunix_socket_directories = '" +
                                           dir_ + "'\nfsync = off\n");
    Shell(PgCtl(address_, "start -w -t 60 -l '" + Log() + "'", Data()));
  }
  ~ClusterCopy() {
    std::system(PgCtl(address_, "stop -w -m fast", Data()).c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Data() const { return dir_ + "/data"; }
  std::string Log() const { return dir_ + "/server.log"; }
  std::string Tablespace() const { return dir_ + "/tablespace"; }
  const PgCluster& Address() const { return address_; }
  std::string Query(const std::string& database, const std::string& sql) const {
    return QueryText(address_, database, sql);
  }

 private:
  std::string dir_;
  PgCluster address_;
};

// The installer running against a copy: the service of the registry drives the copy's server,
// libpq's defaults and the main session reach it. The service is the original's again afterwards.
struct InstallerOn {
  InstallerOn(BackupCluster& original, const ClusterCopy& copy)
      : original_(original), environment(copy.Address(), original.Database().Name()) {
    original.DriveServiceAt(copy.Data(), copy.Log());
    session = db::CreateSession(db::kPostgresEngine);
    session->SetLogonUsername(original.Database().Role());
    session->SetLogonPassword(original.Database().Password());
    session->SetLogonDatabase(copy.Address().ConnInfo(original.Database().Name()));
    session->Connect();
    connect = std::make_unique<TManageBaseConnect>(*session, TAskLogonParameters{});
  }
  ~InstallerOn() { original_.ResetServiceCommands(); }

  BackupCluster& original_;
  ScopedPgEnvironment environment;
  std::unique_ptr<db::Session> session;
  std::unique_ptr<TManageBaseConnect> connect;
};

class BackupMoveTest : public BackupTest {
 protected:
  BackupMoveTest() { AddTablespace(); }
};

TEST_F(BackupMoveTest, AnArchiveGoesOntoTheSameClusterKeptInAnotherDataDirectory) {
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  std::string archived = SpacedRows(cluster_.Cluster().Address());
  ClusterCopy copy(cluster_, tablespace_link_);

  // Both go on after the copy: A must keep its own later state, B's is to be replaced.
  Exec("update customer set name = 'a later'");
  std::string a_rows = SpacedRows(cluster_.Cluster().Address());
  std::string a_dump = cluster_.Dump();
  {
    PgAdmin b(copy.Address(), cluster_.Database().Name());
    b.Exec("update spaced set note = 'b'");
    b.Exec("create table b_only (x int)");
    b.Exec("vacuum full spaced");
  }
  ASSERT_NE(SpacedRows(copy.Address()), archived);

  InstallerOn target(cluster_, copy);
  TManageBaseConnect& connect = *target.connect;
  sink_.lines.clear();
  {
    TcDBRestore restore(nullptr, connect, sink_, nullptr);
    ASSERT_TRUE(restore.IsPrepare(archive_)) << sink_.Text();
    EXPECT_EQ(restore.Mode(), kRestoreMoved);
    ASSERT_TRUE(restore.IsExecute()) << sink_.Text();
  }
  EXPECT_TRUE(connect.IsConnected());
  EXPECT_TRUE(sink_.HasLog("Файли архіву буде розміщено за розташуванням сервера:\r\n" +
                           cluster_.DataDirectory() + " -> " + copy.Data() + "\r\n" +
                           tablespace_link_ + ": " + tablespace_ + " -> " + copy.Tablespace()))
      << sink_.Text();

  // B holds A's archived data through its own tablespace place, on its own port.
  EXPECT_EQ(SpacedRows(copy.Address()), archived);
  EXPECT_EQ(copy.Query(cluster_.Database().Name(),
                       "select count(*) from pg_class where relname "
                       "= 'b_only'"),
            "0|\n");
  EXPECT_EQ(LinkOf(copy.Data() + "/" + tablespace_link_), copy.Tablespace());
  EXPECT_EQ(copy.Query("postgres", "show data_directory"), copy.Data() + "|\n");
  // A was never touched.
  EXPECT_TRUE(cluster_.ServerRunning());
  EXPECT_EQ(SpacedRows(cluster_.Cluster().Address()), a_rows);
  EXPECT_TRUE(cluster_.Dump() == a_dump) << "cluster A changed";
  EXPECT_EQ(LinkOf(cluster_.DataDirectory() + "/" + tablespace_link_), tablespace_);
}

TEST_F(BackupMoveTest, AMovedRestoreStoppedHalfWayLeavesTheTargetStoppedAndTheOriginalAlone) {
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  std::string archived = SpacedRows(cluster_.Cluster().Address());
  ClusterCopy copy(cluster_, tablespace_link_);
  PgAdmin(copy.Address(), cluster_.Database().Name()).Exec("update customer set name = 'b'");
  std::string a_dump = cluster_.Dump();
  InstallerOn target(cluster_, copy);
  sink_.lines.clear();
  {
    CancellingProgress cancel("Розархівування", 1);
    TcDBRestore restore(&cancel, *target.connect, sink_, nullptr);
    ASSERT_TRUE(restore.IsPrepare(archive_)) << sink_.Text();
    EXPECT_FALSE(restore.IsExecute());
  }
  EXPECT_TRUE(
      sink_.HasError("Відновлення не завершено: файли бази даних відновлено лише "
                     "частково. Сервер БД залишено зупиненим; архів " +
                     archive_ + " збережено, відновлення можна повторити."))
      << sink_.Text();
  EXPECT_NE(std::system(PgCtl(copy.Address(), "status", copy.Data()).c_str()), 0)
      << "the target was started on a mixed set of files";
  EXPECT_TRUE(std::filesystem::exists(archive_));
  EXPECT_TRUE(cluster_.Dump() == a_dump) << "cluster A changed";

  EXPECT_EQ(ReadFile(archive_ + ".target"), copy.Data() + "\n");

  // The same restore again completes: with the target's server down it goes where the note says,
  // not into A's data directory the archive describes.
  sink_.lines.clear();
  {
    TcDBRestore restore(nullptr, *target.connect, sink_, nullptr);
    ASSERT_TRUE(restore.IsPrepare(archive_)) << sink_.Text();
    EXPECT_EQ(restore.Mode(), kRestoreMoved);
    ASSERT_TRUE(restore.IsExecute()) << sink_.Text();
  }
  EXPECT_TRUE(sink_.HasLog("Сервер БД недоступний: відновлення за описом архіву в " + copy.Data()))
      << sink_.Text();
  EXPECT_FALSE(std::filesystem::exists(archive_ + ".target"));
  EXPECT_EQ(SpacedRows(copy.Address()), archived);
  EXPECT_TRUE(cluster_.Dump() == a_dump) << "cluster A changed";
}

TEST_F(BackupMoveTest, AClusterOfAnotherIdentityIsRefusedAndLeftAsItWas) {
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  BackupCluster other;
  other.Exec("create table other_rows (x int); insert into other_rows values (1)");
  std::string before = other.Dump();
  std::unique_ptr<db::Session> session = other.Database().NewSession();
  session->Connect();
  TManageBaseConnect connect(*session, TAskLogonParameters{});
  RecordingAppParams sink;
  TcDBRestore restore(nullptr, connect, sink, nullptr);
  EXPECT_FALSE(restore.IsPrepare(archive_));
  EXPECT_TRUE(sink.HasError("Архів не являється архівом бази даних даної програми")) << sink.Text();
  EXPECT_TRUE(other.ServerRunning());
  EXPECT_TRUE(other.Dump() == before) << "the other cluster changed";
}

}  // namespace
}  // namespace korvex::test
