// The backup helper as the update flow sees it: prepare the backup's place, take the backup before
// the run, restore it after a failed run, copy it beside a saved error file. Until the cold backup
// of the database lands, the helper answers as if no backup were wanted: every step succeeds
// without touching the database or the disk, and there is never a backup to copy.
#pragma once

#include <string>

namespace korvex {

class TSilentBackupHelper {
 public:
  bool PrepareBackupLocation() { return true; }
  bool Backup() { return true; }
  bool Restore() { return true; }
  bool CopyBackupTo(const std::string&) { return false; }
};

}  // namespace korvex
