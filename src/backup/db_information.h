// What makes up the product's database cluster, as the backup and the restore need to know it.
// `TcLiveDBInformation` reads it from the running PostgreSQL server through a session;
// `TcStaticDBInformation` rebuilds it from the description stored in a backup archive.
//
// PostgreSQL in the installer's terms: the cluster's system identifier stands where an instance
// name (SID) would, as the identity an archive must share with the server; the data directory is
// the cluster's home (`OracleHome`). Every regular file of the cluster is named by its path
// relative to its root: the data directory (tablespaces and a moved pg_wal are reached through
// their links in it, so "pg_tblspc/16390/PG_15_.../16384/16391"), or, for a configuration file
// kept elsewhere (Debian's /etc/postgresql/15/main), the file's own folder. File groups: 0 data,
// 1 "pg_wal/", 2 "global/pg_control", 3 files of the temporary tablespaces, 4 the configuration
// files (postgresql.conf, postgresql.auto.conf, pg_hba.conf, pg_ident.conf). The run-time files
// postmaster.pid and postmaster.opts are no part of it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace korvex {

class ILogMessageManager;

namespace db {
class Session;
}

// Groups of cluster files.
enum : int {
  kDataFiles = 0,
  kLogFiles = 1,
  kControlFiles = 2,
  kTempFiles = 3,
  kParameterFiles = 4,
};

// Restore modes.
inline constexpr uint8_t kNotRestorable = 0;
inline constexpr uint8_t kRestoreInPlace = 2;
inline constexpr uint8_t kRestoreMoved = 3;

// One item of the cluster's tree as the walk found it.
struct TClusterItem {
  std::string name;  // relative to its root, "/" separators
  std::string path;  // full path
  std::string link_target;
  struct stat info {};
};

// The cluster's tree below its data directory plus the configuration files kept elsewhere.
struct TClusterTree {
  std::vector<TClusterItem> files;    // regular files
  std::vector<TClusterItem> folders;  // every folder below the data directory
  std::vector<TClusterItem> links;    // symbolic links below the data directory
};

class TcParentDBInformation {
 public:
  virtual ~TcParentDBInformation() = default;

  std::string SID;         // the cluster's system identifier
  std::string OracleHome;  // the data directory, without a trailing "/"
  std::string Version;     // server_version as the server reports it ("15.18 (Debian ...)")
  bool IsXE = false;       // there is no Express Edition of PostgreSQL
  std::string Host;
  // "name=folder,group" per file ("%s=%s,%d"); the folder of a group-4 file ends with "/".
  std::vector<std::string> FileMap;
  std::vector<std::string> FilePaths;  // same order and count as FileMap

  // The major version: the text before the first "." ("" when there is none).
  std::string MajorVersion() const;

  // Decides how an archive described by this object may go back onto `target`: 0 refused (the
  // reason reported to `sink`), 2 in place. An archive of the same cluster moved to another data
  // directory cannot be restored by this program (0, with its message).
  uint8_t CheckCompatibility(const TcParentDBInformation& target, ILogMessageManager& sink) const;

 protected:
  TcParentDBInformation() = default;
};

class TcLiveDBInformation : public TcParentDBInformation {
 public:
  // Reads the server through the connected `session` and lists its files; disconnects the session
  // at the end. The role needs pg_read_all_settings; without it the Error says which grant to
  // give.
  explicit TcLiveDBInformation(db::Session& session);

  // The configuration files and the temporary tablespaces (oids), as the server reported them.
  const std::vector<std::string>& ConfigFiles() const { return config_files_; }
  const std::set<std::string>& TempTablespaces() const { return temp_tablespaces_; }

  // Walks the cluster's files now (the server may have changed them since the read): a stopped
  // server's exact set. Fills FileMap and FilePaths again and answers the whole tree.
  TClusterTree ReadTree();

 private:
  std::vector<std::string> config_files_;
  std::set<std::string> temp_tablespaces_;
};

class TcStaticDBInformation : public TcParentDBInformation {
 public:
  // From an archive's description. Every value must be given (AssertionError otherwise); each
  // file-map line needs a folder before its comma.
  TcStaticDBInformation(const std::vector<std::string>& file_map, const std::string& host,
                        const std::string& version, const std::string& home,
                        const std::string& sid);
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
// "name=folder,group" of a file, and the folder a line names (before its first comma, trimmed).
std::string FileMapLine(const std::string& name, const std::string& folder, int group);
std::string FileMapFolder(const std::string& line);
std::string FileMapName(const std::string& line);

}  // namespace korvex
