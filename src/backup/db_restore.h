// TcDBRestore, the restore of the product's cluster from an archive made by TcDBBackup. IsPrepare
// opens the archive, reads and checks its description against the archive's entries and against
// the cluster of this computer (the same system identifier, the same major version, the same data
// directory), and chooses the implementor; a damaged or foreign archive is refused before
// anything is touched. When the server cannot be connected (the failed patch may be what broke
// the logon) the target is the cluster the archive describes, checked through pg_controldata.
// IsExecute tests every entry, stops the server, puts every file back (removing the files the
// archive does not hold and syncing each one), starts the server and proves that it opens. A
// restore that fails half-way leaves the server stopped rather than started on a mixed set of
// files, and keeps the archive. Single-threaded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backup/backup_restore_base.h"
#include "backup/db_information.h"
#include "platform/ini_file.h"

namespace korvex {

class TcDBRestore;

// How the files of an archive go back: the bars' mapping, the unpacking and what follows it.
class IDBRestoreImp {
 public:
  virtual ~IDBRestoreImp() = default;
  virtual int TotalPosition(int stage, int percent) = 0;
  virtual int DetailPosition(int stage, int percent) = 0;
  // False, with the reason shown, when a file could not be put back.
  virtual bool Unpack() = 0;
  virtual bool Finish() = 0;
};

// Every entry back where it was backed up from, in place.
class TcSimpleDBRestoreImp : public IDBRestoreImp {
 public:
  explicit TcSimpleDBRestoreImp(TcDBRestore& restore) : restore_(restore) {}
  int TotalPosition(int stage, int percent) override;
  int DetailPosition(int, int percent) override { return percent; }
  bool Unpack() override;
  bool Finish() override { return true; }

 private:
  void PutBack();
  void RemoveStaleItems();
  void WriteFiles(const std::vector<size_t>& files, const std::vector<std::string>& paths);

  // Readers that put files back at the same time; the disk, not the cores, limits a restore.
  static constexpr size_t kMaxReaders = 8;

  TcDBRestore& restore_;
};

class TcDBRestore : public TcBaseBackupRestore {
 public:
  using TcBaseBackupRestore::TcBaseBackupRestore;
  ~TcDBRestore() override;

  // Whether the file exists.
  bool CheckArchiveFileName(const std::string& name) override;
  bool IsPrepare(const std::string& archive_file_name);
  // Only after a successful IsPrepare (AssertionError otherwise).
  bool IsExecute();

  uint8_t Mode() const { return mode_; }
  const TcParentDBInformation& ArchiveInformation() const { return *information_; }

 protected:
  int TotalPosition(int stage, int percent) override;
  int DetailPosition(int stage, int percent) override;
  bool ValidateArchive() override;

 private:
  friend class TcSimpleDBRestoreImp;

  bool ReadDescription();
  void CheckStructure();
  bool DecideMode();
  void InstanceDBRestoreImplementator();
  void ReportProgress(int percent) { ArchiveProgress(percent); }

  std::unique_ptr<TBackupArchiveReader> zip_;
  IniFile description_;
  std::vector<std::string> file_map_from_archive_;
  std::unique_ptr<TcParentDBInformation> information_;
  std::unique_ptr<TcParentDBInformation> target_information_;
  std::vector<std::string> target_config_files_;
  bool target_connected_ = false;
  std::unique_ptr<IDBRestoreImp> implementor_;
  uint8_t mode_ = kNotRestorable;
};

}  // namespace korvex
