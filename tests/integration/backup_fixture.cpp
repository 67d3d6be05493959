/*
 * Fills the product database of a test cluster with known rows and runs the backup and restore
 * engines over it. The constructor opens one session, which both engines share through connect_; a
 * test then compares the row text read before a backup with that read after the restore. Messages
 * pile up in sink_ across calls until a test clears them.
 */
#include "backup_fixture.h"

namespace korvex::test {

// archive_ needs the cluster's folder, so cluster_ must stay declared before it.
BackupTest::BackupTest() : archive_(cluster_.Folder().File("backup.bkp")) {
  session_ = cluster_.Database().NewSession();
  session_->Connect();
  connect_ = std::make_unique<TManageBaseConnect>(*session_, TAskLogonParameters{});
  Exec(
      "create table customer (id int primary key, name text);"
      "insert into customer select i, 'customer ' || i from generate_series(1, 2000) i;"
      "insert into dict_setting values ('PROGRAM_VERSION_ORVA', '1.0.0.4');"
      "alter table customer owner to \"" +
      cluster_.Database().Role() + "\"");
}

bool BackupTest::TakeBackup(const std::string& archive, IShowProgress* progress) {
  TcDBBackup backup(progress, *connect_, sink_, nullptr);
  // A refused preparation ends here with false, and nothing is executed.
  return backup.IsPrepare(archive, "") && backup.IsExecute();
}

bool BackupTest::RestoreFrom(const std::string& archive, IShowProgress* progress) {
  TcDBRestore restore(progress, *connect_, sink_, nullptr);
  return restore.IsPrepare(archive) && restore.IsExecute();
}

std::string BackupTest::ProductRows() {
  return ProductRows(cluster_.Cluster().Address());
}

std::string BackupTest::ProductRows(const PgCluster& address) {
  const std::string& database = cluster_.Database().Name();
  // Fresh rows give 2000, 2001000 and "customer 999", the greatest name when compared as text.
  return QueryText(address, database, "select count(*), sum(id), max(name) from customer") +
         QueryText(address, database,
                   "select setting_id, setting_value from dict_setting order by 1");
}

void BackupTest::AddTablespace() {
  tablespace_ = cluster_.OwnedFolder("tablespace");
  // PostgreSQL refuses this statement inside a transaction block, so it gets an Exec of its own.
  Exec("create tablespace outside_space location '" + tablespace_ + "'");
  Exec(
      "create table spaced (id int, note text) tablespace outside_space;"
      "insert into spaced select i, 'note ' || i from generate_series(1, 500) i;"
      "alter table spaced owner to \"" +
      cluster_.Database().Role() + "\"");
  std::string oid = cluster_.Query("select oid from pg_tablespace where spcname = 'outside_space'");
  // Query ends a column with a bar: "16400|" becomes "pg_tblspc/16400".
  tablespace_link_ = "pg_tblspc/" + oid.substr(0, oid.find('|'));
}

std::string BackupTest::SpacedRows(const PgCluster& address) {
  return ProductRows(address) +
         QueryText(address, cluster_.Database().Name(), "select count(*), max(note) from spaced");
}

::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected) {
  size_t next = 0;
  for (const std::string& line : lines) {
    // A line matches at most one expectation, so a repeated one needs two lines. Expecting A, B,
    // the lines B, A stop with B missing.
    if (next < expected.size() && line == expected[next])
      ++next;
  }
  if (next == expected.size())
    return ::testing::AssertionSuccess();
  std::string all;
  for (const std::string& line : lines)
    all += line + "\n";
  return ::testing::AssertionFailure() << "missing in order: \"" << expected[next] << "\"\nlines:\n"
                                       << all;
}

}  // namespace korvex::test
