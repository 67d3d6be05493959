// The backup side of PostgreSQL. The cluster's system identifier stands where an instance name
// (SID) would, as the identity an archive must share with the server; the data directory is the
// cluster's home. Every regular file of the cluster is named by its path relative to its root:
// the data directory (tablespaces and a moved pg_wal are reached through their links in it, so
// "pg_tblspc/16390/PG_15_.../16384/16391"), or, for a configuration file kept elsewhere (Debian's
// /etc/postgresql/15/main), the file's own folder. File groups: 0 data, 1 "pg_wal/", 2
// "global/pg_control", 3 files of the temporary tablespaces, 4 the configuration files (those
// the server reports, and every "*.conf" at the top of the data directory: postgresql.auto.conf
// and the files postgresql.conf includes). The run-time files
// postmaster.pid and postmaster.opts are no part of it. The role needs pg_read_all_settings. The
// server programs are found in the server key's BINDIR value (default
// /usr/lib/postgresql/MAJOR/bin); the service is the Debian unit postgresql@15-main unless the
// registry names another.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "backup/backup_engine.h"

namespace korvex {

inline constexpr const char* kBinDirValue = "BINDIR";

class PostgresBackupEngine : public BackupEngine {
 public:
  explicit PostgresBackupEngine(std::string server_registry_key)
      : server_registry_key_(std::move(server_registry_key)) {}

  TServerFacts ReadServer(db::Session& session) const override;
  TClusterTree ListFiles(const TServerFacts& facts) const override;
  std::string DefaultServiceName(const std::string&) const override { return "postgresql@15-main"; }
  bool CanRestore() const override { return true; }
  bool OwnsHome() const override { return true; }
  bool IsVersionSupported(const std::string& version, bool is_xe) const override;
  bool IsShutDown(const std::string& home, const std::string& major,
                  std::string& reason) const override;
  bool IsHeld(const std::string& home) const override;
  std::string HeldText(const std::string& home) const override;
  std::string StoppedIdentity(const std::string& home, const std::string& major) const override;
  std::string StoppedVersion(const std::string& home) const override;
  bool IsLinkName(const std::string& name) const override;
  bool IsOutsideConfigName(const std::string& name) const override;
  std::vector<std::string> LeftoversBehindLink(const std::string& name, const std::string& target,
                                               const std::string& major) const override;

 private:
  std::string ServerProgram(const std::string& major, const std::string& name) const;
  std::vector<std::string> ControlData(const std::string& home, const std::string& major) const;

  std::string server_registry_key_;
};

// Walks the tree below `data_directory` (following the links it holds, which are listed too) and
// adds each configuration file that lies outside it, named by its file name. Errors name the path
// that could not be read.
TClusterTree WalkCluster(const std::string& data_directory,
                         const std::vector<std::string>& config_files);
// The group of a file of the tree.
int FileGroupOf(const TClusterItem& file, const std::string& data_directory,
                const std::vector<std::string>& config_files,
                const std::set<std::string>& temp_tablespaces);

}  // namespace korvex
