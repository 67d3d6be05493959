// TcDBRestore, the restore of the product's cluster from an archive made by TcDBBackup. IsPrepare
// opens the archive, reads and checks its description against the archive's entries and against
// the cluster of this computer (the same system identifier and major version; the same data
// directory and links, or else the moves into the target's layout), and chooses the implementor; a
// damaged or foreign archive is refused before anything is touched. When the server cannot be
// connected (the failed patch may be what broke the logon) the target is the cluster the archive
// describes, or the data directory a restore into another one left half-done, checked through
// pg_controldata. IsExecute tests every entry, stops the server, puts every file back (syncing
// each one; on an engine that owns its home, removing there the files the archive does not hold),
// starts the server and proves that it opens. A restore that fails half-way leaves the server
// stopped rather than started on a mixed set of files, and keeps the archive. Single-threaded.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_restore_base.h"
#include "backup/db_information.h"
#include "backup/script_generator.h"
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
  explicit TcSimpleDBRestoreImp(TcDBRestore& restore);
  int TotalPosition(int stage, int percent) override;
  int DetailPosition(int, int percent) override { return percent; }
  bool Unpack() override;
  bool Finish() override { return true; }

 protected:
  // Where the archive's items land. The folder the tree goes into; where a file goes (empty: it
  // is not written); where a link or folder entry leads (empty: a plain folder); whether a file
  // the archive does not hold stays.
  virtual std::string Home() const;
  virtual std::string FinalPath(const std::string& name) const;
  virtual std::string LinkTarget(size_t index) const;
  virtual bool IsKept(const std::string&) const { return false; }

  TcDBRestore& restore_;

 private:
  // One item of the archive's tree as it lands: a folder, or a link with its target.
  struct TPlacedItem {
    TBackupEntry::Kind kind;
    std::string link_target;
  };
  using TPlacement = std::map<std::string, TPlacedItem>;

  TPlacement Place() const;
  void PutBack(const TPlacement& placement);
  void RemoveStaleItems(const TPlacement& placement);
  void WriteFiles(const std::vector<size_t>& files, const std::vector<std::string>& paths);

  std::map<std::string, std::string> folders_;  // file name -> folder it was backed up from
};

// Every entry into the layout of a cluster of the same identity kept elsewhere (mode 3): the
// generator's data directory, links and final paths; the target keeps its configuration. No
// statement runs afterwards, as the cluster's paths are relative to its data directory.
class TcDBRestoreImp : public TcSimpleDBRestoreImp {
 public:
  TcDBRestoreImp(TcDBRestore& restore, const TcScriptGenerator& generator)
      : TcSimpleDBRestoreImp(restore), generator_(generator) {}

 protected:
  std::string Home() const override { return generator_.TargetHome(); }
  std::string FinalPath(const std::string& name) const override;
  std::string LinkTarget(size_t index) const override;
  bool IsKept(const std::string& name) const override { return generator_.IsKept(name); }

 private:
  const TcScriptGenerator& generator_;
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
  // The data directory the files go into.
  std::string TargetHome() const;
  const TcParentDBInformation& ArchiveInformation() const { return *information_; }

 protected:
  int TotalPosition(int stage, int percent) override;
  int DetailPosition(int stage, int percent) override;
  bool ValidateArchive() override;
  // A restore is the repair (also of a run a signal ended), and files half put back are worse
  // than the wait for the rest: a signal waits for its end.
  bool StopsOnInterruption() const override { return false; }
  std::string ServerIdentity() const override { return information_ ? information_->SID : ""; }

 private:
  friend class TcSimpleDBRestoreImp;
  friend class TcDBRestoreImp;

  bool ReadDescription();
  // What a restore that put back only some of the files says: the server stays stopped.
  std::string PartlyRestoredText() const;
  // A restore into another data directory notes its target beside the archive until it has put
  // every file back, so that a repeat finds the target while its server cannot run.
  std::string TargetNoteName() const { return ArchiveFileName() + ".target"; }
  bool NoteTarget();
  // The noted target's data directory; empty when there is none.
  std::string NotedTarget() const;
  void CheckStructure();
  bool DecideMode();
  void InstanceDBRestoreImplementator();
  void ReportProgress(uint64_t done, uint64_t total, int& shown) {
    ArchiveBytesProgress(done, total, shown);
  }

  std::unique_ptr<TBackupArchiveReader> zip_;
  IniFile description_;
  std::vector<std::string> file_map_from_archive_;
  std::unique_ptr<TcParentDBInformation> information_;
  std::unique_ptr<TcParentDBInformation> target_information_;
  std::vector<std::string> target_config_files_;
  bool target_connected_ = false;
  std::unique_ptr<TcScriptGenerator> generator_;
  std::unique_ptr<IDBRestoreImp> implementor_;
  uint8_t mode_ = kNotRestorable;
};

}  // namespace korvex
