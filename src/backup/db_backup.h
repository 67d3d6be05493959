// TcDBBackup, the cold backup of the product's database cluster. IsPrepare checks everything
// while the server still runs (installed, reachable, enough room for the archive) and fixes the
// archive's parameters; IsExecute stops the server, checks that it shut down cleanly before a
// single file is read, archives every file of the cluster with its description "backup.inf",
// tests the archive, and starts the server again. A failed or cancelled backup leaves no archive
// behind. Single-threaded; the progress display may cancel.
#pragma once

#include <memory>
#include <string>

#include "backup/backup_restore_base.h"
#include "backup/db_information.h"

namespace korvex {

inline constexpr const char* kDescriptionName = "backup.inf";
inline constexpr const char* kDescriptionSection = "BackUpInfo";

class TcDBBackup : public TcBaseBackupRestore {
 public:
  using TcBaseBackupRestore::TcBaseBackupRestore;
  ~TcDBBackup() override;

  // True when the file does not exist, or the user agrees to replace it.
  bool CheckArchiveFileName(const std::string& name) override;
  bool IsPrepare(const std::string& archive_file_name, const std::string& comment);
  // Only after a successful IsPrepare (AssertionError otherwise).
  bool IsExecute();
  // Whether IsPrepare succeeded for the current archive file name.
  bool IsPrepared() const { return prepared_; }

  std::string DatabaseInformationText() const;
  std::string ArchiveInformationText() const;

 protected:
  int TotalPosition(int stage, int percent) override;
  int DetailPosition(int, int percent) override { return percent; }
  bool ValidateArchive() override;
  std::string ServerIdentity() const override { return information_ ? information_->SID : ""; }

 private:
  bool IsCheckNeedFreeSpace();
  std::string Description() const;
  bool Archive(const TClusterTree& tree);

  std::unique_ptr<TcLiveDBInformation> information_;
};

}  // namespace korvex
