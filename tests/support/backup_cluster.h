// A product database on a PostgreSQL cluster of the test's own, set up the way the backup and the
// restore find a server: a registry file (KORVEX_REGISTRY) whose SERVER key names the cluster's
// folder and a service whose Status, Start and Stop command lines drive pg_ctl on the cluster's
// data directory (fast shutdown), and libpq's defaults pointing at the cluster. The role may read
// the server's settings (pg_read_all_settings). Everything is removed when the object ends.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pg_test.h"
#include "scoped_environment.h"
#include "shared/interfaces.h"
#include "temp_folder.h"

namespace korvex::test {

class BackupCluster {
 public:
  BackupCluster();
  ~BackupCluster();

  PrivateCluster& Cluster() { return *cluster_; }
  TestDatabase& Database() { return *database_; }
  const TempFolder& Folder() const { return folder_; }
  std::string DataDirectory() const { return cluster_->Dir() + "/data"; }
  const std::string& RegistryPath() const { return registry_; }
  const std::string& ServiceName() const { return service_; }

  // Replaces one of the service's command lines ("Status", "Start", "Stop").
  void SetServiceCommand(const std::string& action, const std::string& command_line);
  // Points the service's command lines at the server of data directory `data` (its log `log`).
  void DriveServiceAt(const std::string& data, const std::string& log);
  // The service's command lines as they were made.
  void ResetServiceCommands();
  bool ServerRunning() const;
  // Starts the server through pg_ctl when it is not running.
  void EnsureRunning();
  // Stops the server through pg_ctl (fast shutdown) when it runs.
  void Stop();
  // A new folder in the cluster's own folder, owned by the server's owner (a place for a
  // tablespace or a moved pg_wal); removed with the cluster.
  std::string OwnedFolder(const std::string& name) const;
  // Moves pg_wal into `folder` and leaves a link in its place, as initdb --waldir lays it out;
  // the server is stopped meanwhile and runs again afterwards.
  void LinkWal(const std::string& folder);
  // pg_dump of the product database (data and schema), for comparing states.
  std::string Dump() const;
  // Statements and a query's rows as text, as the superuser of the product database.
  void Exec(const std::string& sql);
  std::string Query(const std::string& sql);

 private:
  void WriteRegistry();

  TempFolder folder_;
  std::unique_ptr<PrivateCluster> cluster_;
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<ScopedPgEnvironment> pg_environment_;
  std::unique_ptr<ScopedEnvironment> registry_environment_;
  std::string registry_;
  std::string service_;
  std::map<std::string, std::string> commands_;
};

// `command` as a shell command line run as the clusters' owner (postgres when we are root).
std::string AsServerOwner(const std::string& command);
// The shell command line of `server`'s own pg_ctl (the program folder its env file names, so
// the server's version whichever majors are installed) with `arguments` on data directory `data`,
// as the clusters' owner, its output dropped.
std::string PgCtl(const PgCluster& server, const std::string& arguments, const std::string& data);
// Runs a shell command line; throws with the line when it fails.
void Shell(const std::string& command);
// A query's rows on `database` of the cluster at `address`, as the superuser: a line a row, each
// value followed by "|" (NULL as "NULL").
std::string QueryText(const PgCluster& address, const std::string& database,
                      const std::string& sql);
// Where the link at `path` leads ("" when it is none).
std::string LinkOf(const std::string& path);

// The message sink of the engines, as lines "E: text" (ShowError) and "L: text" (LogMessage).
class RecordingAppParams : public IApplicationParams {
 public:
  void ShowError(const std::string& text) override { lines.push_back("E: " + text); }
  void LogMessage(const std::string& text) override { lines.push_back("L: " + text); }
  int AskQuestion(const std::string&) override { return answer; }
  std::string GetServerRegistryKey() override;
  // Whether a line equals "E: " + text.
  bool HasError(const std::string& text) const;
  bool HasLog(const std::string& text) const;
  std::string Text() const;

  std::vector<std::string> lines;
  int answer = 7;  // No
};

// A progress display that cancels once a stage's detail caption was shown and `after` positions
// were reported since.
class CancellingProgress : public TcNullIShowProgressImp {
 public:
  CancellingProgress(std::string caption, int after)
      : caption_(std::move(caption)), after_(after) {}
  void SetDetailCaption(const std::string& text) override { armed_ = armed_ || text == caption_; }
  void SetDetailPosition(int) override {
    if (armed_)
      --after_;
  }
  bool IsCanceled() override { return armed_ && after_ <= 0; }

 private:
  std::string caption_;
  int after_;
  bool armed_ = false;
};

}  // namespace korvex::test
