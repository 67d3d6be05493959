// BackupEngine, what the cold backup and the restore need to know about one database engine:
// how its live server names itself and its files, how its stopped files are found and grouped,
// which service runs it by default, which versions this build can take apart, how to tell that a
// stopped server shut down cleanly, and which links and outside files an archive of it may hold.
// Everything else (the archive, the description, the progress, the service control, the stale-file
// removal) is the same for every engine and stays in TcBaseBackupRestore, TcDBBackup and
// TcDBRestore.
//
// How an engine plugs in: implement BackupEngine in a folder of its own below src/backup (as
// postgres/ does), give it any facts of its own as fields of TServerFacts filled by ReadServer and
// read back by ListFiles, and add its name to CreateBackupEngine. The engine is chosen by the
// session's dialect (Dialect::EngineName); an engine without an implementation is refused there
// with the message a user sees.
#pragma once

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/db_information.h"

namespace korvex {

namespace db {
class Session;
}

// What the live server says about itself.
struct TServerFacts {
  std::string identity;                    // compared between archive and server (the SID)
  std::string home;                        // the data directory, without a trailing "/"
  std::string version;                     // as the server reports it
  std::vector<std::string> config_files;   // full paths of the configuration files
  std::set<std::string> temp_tablespaces;  // oids of the temporary tablespaces
  bool is_xe = false;                      // an Express Edition server
  std::string host;                        // as the server names its computer; empty: this one
  // The files the server itself names, each full path with its group (Oracle's v$ views).
  std::vector<std::pair<std::string, int>> files;
  std::string parameter_file;  // the server parameter file the server started with
  // A restore's target: a file the server names that is gone is listed all the same, as the
  // restore puts it back.
  bool gone_files_listed = false;
};

class BackupEngine {
 public:
  virtual ~BackupEngine() = default;

  // Reads the server through the connected `session`. Errors say what the role lacks.
  virtual TServerFacts ReadServer(db::Session& session) const = 0;
  // The files, folders and links that make up the cluster now, each file with its group.
  virtual TClusterTree ListFiles(const TServerFacts& facts) const = 0;
  // The service that runs the server when the registry names none; `identity` is the SID of the
  // server being backed up or restored.
  virtual std::string DefaultServiceName(const std::string& identity) const = 0;
  // Whether this build puts an archive of this engine back. A backup that could not be restored
  // is not taken.
  virtual bool CanRestore() const = 0;
  // Whether this build backs up and restores files of this server version.
  virtual bool IsVersionSupported(const std::string& version, bool is_xe) const = 0;
  // Whether the stopped server left its files consistent; otherwise false with the reason.
  virtual bool IsShutDown(const std::string& home, const std::string& major,
                          std::string& reason) const = 0;
  // Whether a server still holds the files below `home`, whatever its service says.
  virtual bool IsHeld(const std::string& home) const = 0;
  // What shows that a server holds them, for the message that says so.
  virtual std::string HeldText(const std::string& home) const = 0;
  // The identity and the version of the files below `home` read without a server, for a restore
  // onto a server that cannot be connected; empty when they cannot be read.
  virtual std::string StoppedIdentity(const std::string& home, const std::string& major) const = 0;
  virtual std::string StoppedVersion(const std::string& home) const = 0;
  // Whether everything below the home is the database's own. PostgreSQL's data directory is: a
  // restore removes there what the archive lacks (stale relation files or WAL would corrupt the
  // cluster), and every file but a configuration file lies below it. Oracle's home is the server's
  // software and its files lie anywhere: each archived file goes back to the full path its map
  // names and no other file is touched.
  virtual bool OwnsHome() const = 0;
  // Whether an archive entry of this name may be a link, and a file of group 4 with this name may
  // live outside the home.
  virtual bool IsLinkName(const std::string& name) const = 0;
  virtual bool IsOutsideConfigName(const std::string& name) const = 0;
  // What the cluster itself put behind a link of its tree that an archive does not hold (a
  // tablespace made after the backup), to be removed with the link: left there, the same
  // tablespace could not be made in that place again. An engine whose tree has no links has
  // nothing there.
  virtual std::vector<std::string> LeftoversBehindLink(const std::string&, const std::string&,
                                                       const std::string&) const {
    return {};
  }
};

// Whether the major of a server version (the text before its first ".", read as a whole number)
// is one of `majors`.
bool IsSupportedMajor(const std::string& version, std::initializer_list<int> majors);

// The backup side of the named engine (letter case ignored). `server_registry_key` is the server
// key of the registry, where the engine finds its programs. Throws Error for an engine without an
// implementation.
std::unique_ptr<BackupEngine> CreateBackupEngine(std::string_view engine,
                                                 const std::string& server_registry_key);

}  // namespace korvex
