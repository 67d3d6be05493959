// The backup side of Oracle. The server names its own files: the data, redo log, control and
// temporary files come from its v$ views (groups 0 to 3) with their full paths, wherever they
// lie; the parameter files (group 4) are the init file, the password file and the server
// parameter file in ORACLE_HOME/dbs, as Oracle keeps them on Linux. The identity is the database
// name (DB_NAME, "XE"); the home is the folder above the server parameter file's "dbs". The
// service is "OracleService" and the SID unless the registry names another; the service layer
// maps that name through the registry's service command lines (Oracle's own scripts on Linux are
// /etc/init.d/oracle-xe and the like). A server is still up while a process runs the home's
// bin/oracle. A restore puts each archived file back at the full path its map names and touches
// no other file (the home is the server's software; beside a data file may lie anything); it goes
// back in place only, onto a server in the home the archive was taken from.
#pragma once

#include <string>

#include "backup/backup_engine.h"

namespace korvex {

// The statements that read the live server: its files with their groups, what it is, its home.
extern const char* const kOracleFilesQuery;
extern const char* const kOracleInformationQuery;
extern const char* const kOracleHomeQuery;

// The home of Oracle Database 10g Express Edition on Linux: a restore onto an XE server that
// cannot be connected assumes it.
inline constexpr const char* kOracleXeHome = "/usr/lib/oracle/xe/app/oracle/product/10.2.0/server";

class OracleBackupEngine : public BackupEngine {
 public:
  TServerFacts ReadServer(db::Session& session) const override;
  TClusterTree ListFiles(const TServerFacts& facts) const override;
  std::string DefaultServiceName(const std::string& identity) const override;
  bool CanRestore() const override { return true; }
  bool OwnsHome() const override { return false; }
  bool IsVersionSupported(const std::string& version, bool is_xe) const override;
  bool IsShutDown(const std::string& home, const std::string& major,
                  std::string& reason) const override;
  bool IsHeld(const std::string& home) const override;
  std::string HeldText(const std::string& home) const override;
  std::string StoppedIdentity(const std::string& home, const std::string& major) const override;
  std::string StoppedVersion(const std::string& home) const override;
  bool IsLinkName(const std::string&) const override { return false; }
  bool IsOutsideConfigName(const std::string& name) const override;
};

// The parameter files of a home and SID, as Oracle names them on Linux.
std::string OracleInitFilePath(const std::string& home, const std::string& sid);
std::string OraclePasswordFilePath(const std::string& home, const std::string& sid);
std::string OracleSpfilePath(const std::string& home, const std::string& sid);

}  // namespace korvex
