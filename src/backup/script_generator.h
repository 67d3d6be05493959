// TcScriptGenerator, where the files of an archive go on a cluster of the same identity whose
// layout differs from the one the archive was taken from (a data directory moved to another disk,
// a tablespace or pg_wal moved elsewhere). PostgreSQL names its files relative to the data
// directory, so nothing inside the database needs renaming: the moves are the data directory
// itself and the links (pg_wal, pg_tblspc/OID), which are rewritten to lead where the target's
// links lead. The target keeps its own configuration files (its port, sockets and access rules
// are its own). A link the target does not have keeps its archived place when that folder is
// absent or empty; a place already holding files is refused, never written over.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/db_information.h"
#include "platform/errors.h"

namespace korvex {

// The moves could not be worked out (or were asked for before they were).
class ENotScriptMaked : public Error {
 public:
  using Error::Error;
};

class TcScriptGenerator {
 public:
  // Both objects must outlive the generator; `target` is the cluster the files go onto.
  TcScriptGenerator(const TcParentDBInformation& archive, const TcParentDBInformation& target);

  // Works out the moves; ENotScriptMaked when a link's place on the target is taken.
  void Generate();
  // Whether anything moves: the data directory or a link.
  bool IsScriptExists() const;
  // The moves, one line each ("from -> to"), for the log.
  const std::vector<std::string>& GetScripts() const;
  const std::string& TargetHome() const;
  // Where a file of the archive goes; empty when the target keeps its own.
  std::string FinalPath(const std::string& name) const;
  // Where a link or folder of the archive's tree leads on the target: a link's target, or empty
  // for a plain folder.
  std::string LinkTarget(const std::string& name) const;
  // Whether a file of the target that the archive does not hold stays (its configuration).
  bool IsKept(const std::string& name) const;

 private:
  void RequireGenerated() const;

  const TcParentDBInformation& archive_;
  const TcParentDBInformation& target_;
  bool generated_ = false;
  std::vector<std::string> scripts_;
  std::map<std::string, std::string> final_paths_;
  std::map<std::string, std::string> links_;
  std::set<std::string> kept_;
};

}  // namespace korvex
