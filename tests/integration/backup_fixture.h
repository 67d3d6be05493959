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
  // Rows of the product's tables and its settings, as text.
  std::string ProductRows();
  void Exec(const std::string& sql) { cluster_.Exec(sql); }

  BackupCluster cluster_;
  std::unique_ptr<db::Session> session_;
  std::unique_ptr<TManageBaseConnect> connect_;
  RecordingAppParams sink_;
  std::string archive_;
};

// Whether `expected` appear in `lines` in this order (others may come between).
::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected);

}  // namespace korvex::test
