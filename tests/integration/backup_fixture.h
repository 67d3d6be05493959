// Backups and restores of a product database on a cluster of the test's own: the engines over a
// main session of the product's role, their messages recorded, and the archive's tampering tools
// the refusal tests need.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/backup_cluster.h"
#include "backup/db_backup.h"
#include "backup/db_restore.h"
#include "update/silent_backup_helper.h"

namespace korvex::test {

class BackupTest : public ::testing::Test {
 protected:
  BackupTest();

  // Prepares and executes a backup into `archive`.
  bool TakeBackup(const std::string& archive, IShowProgress* progress = nullptr);
  bool RestoreFrom(const std::string& archive, IShowProgress* progress = nullptr);
  // Rows of the product's tables and its settings, as text, here or on the cluster at `address`.
  std::string ProductRows();
  std::string ProductRows(const PgCluster& address);
  // A tablespace outside_space in the cluster's folder "tablespace" (tablespace_) holding the
  // product's table spaced (id, note; 500 rows); tablespace_link_ is its link below the data
  // directory, "pg_tblspc/OID".
  void AddTablespace();
  // ProductRows(address) with the rows of spaced.
  std::string SpacedRows(const PgCluster& address);
  void Exec(const std::string& sql) { cluster_.Exec(sql); }

  BackupCluster cluster_;
  std::unique_ptr<db::Session> session_;
  std::unique_ptr<TManageBaseConnect> connect_;
  RecordingAppParams sink_;
  std::string archive_;
  std::string tablespace_;
  std::string tablespace_link_;
};

// Whether `expected` appear in `lines` in this order (others may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected);

}  // namespace korvex::test
