// What makes up the product's database cluster, as the backup and the restore need to know it.
// `TcLiveDBInformation` reads it from the running PostgreSQL server through a session;
// `TcStaticDBInformation` rebuilds it from the description stored in a backup archive.
//
// What an engine puts in these objects, and how its files are found and grouped, is the engine's
// own (backup_engine.h); the groups are 0 data, 1 logs, 2 control, 3 temporary, 4 configuration.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvex {

class ILogMessageManager;

class BackupEngine;
class TcScriptGenerator;
struct TServerFacts;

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
  int group = kDataFiles;  // of a regular file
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

  std::string SID;         // the identity an archive shares with its server
  std::string OracleHome;  // the server's home (PostgreSQL: the data directory), no trailing "/"
  std::string Version;     // as the server reports it ("15.18 (Debian ...)")
  bool IsXE = false;       // an Express Edition server
  std::string Host;
  // "name=folder,group" per file ("%s=%s,%d"); the folder of a group-4 file ends with "/".
  std::vector<std::string> FileMap;
  std::vector<std::string> FilePaths;        // same order and count as FileMap
  std::map<std::string, std::string> Links;  // link of the tree -> where it leads

  // The major version: the text before the first "." ("" when there is none).
  std::string MajorVersion() const;

  // Decides how an archive described by this object may go back onto `target`: 0 refused (the
  // reason reported to `sink`), 2 in place, 3 moved into the target's layout (another data
  // directory or links leading elsewhere), with the moves in `generator`.
  uint8_t CheckCompatibility(const TcParentDBInformation& target, ILogMessageManager& sink,
                             std::unique_ptr<TcScriptGenerator>& generator) const;

 protected:
  TcParentDBInformation() = default;
};

class TcLiveDBInformation : public TcParentDBInformation {
 public:
  // Reads the server through the connected `session` and `engine` and lists its files;
  // disconnects the session at the end. `engine` must outlive the object. A restore's target
  // lists the files that are gone too (TServerFacts::gone_files_listed).
  TcLiveDBInformation(db::Session& session, const BackupEngine& engine,
                      bool gone_files_listed = false);
  // From what is known of a stopped cluster (its identity, home and version); its files are read
  // from the disk.
  TcLiveDBInformation(TServerFacts facts, const BackupEngine& engine);
  ~TcLiveDBInformation() override;

  // The configuration files, as the server reported them.
  const std::vector<std::string>& ConfigFiles() const;

  // Walks the cluster's files now (the server may have changed them since the read): a stopped
  // server's exact set. Fills FileMap and FilePaths again and answers the whole tree.
  TClusterTree ReadTree();

 private:
  const BackupEngine& engine_;
  std::unique_ptr<TServerFacts> facts_;
};

class TcStaticDBInformation : public TcParentDBInformation {
 public:
  // From an archive's description. Every value must be given (AssertionError otherwise); each
  // file-map line needs a folder before its comma.
  TcStaticDBInformation(const std::vector<std::string>& file_map, const std::string& host,
                        const std::string& version, const std::string& home,
                        const std::string& sid);
};

// "name=folder,group" of a file, and the folder a line names (before its first comma, trimmed).
std::string FileMapLine(const std::string& name, const std::string& folder, int group);
std::string FileMapFolder(const std::string& line);
std::string FileMapName(const std::string& line);

}  // namespace korvex
