/*
 * Sets up a product database on a private PostgreSQL cluster and describes that cluster in a
 * registry file, so that code looking a server up there is led to it. The service's command lines
 * live in a map and are written out whenever they change. The fixture's own start and stop build
 * their command lines afresh instead, so a test may replace the service's commands and the fixture
 * can still bring the server back.
 */
#include "backup_cluster.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "program_run.h"
#include "shared/server_registry.h"

namespace korvex::test {
namespace {

int made = 0;

}  // namespace

// pg_ctl refuses to run as root, hence the switch to postgres. The prefix covers a single simple
// command, so a chain of commands has to be wrapped in sh -c, as LinkWal does.
std::string AsServerOwner(const std::string& command) {
  return geteuid() == 0 ? "runuser -u postgres -- " + command : command;
}

std::string PgCtl(const PgCluster& server, const std::string& arguments, const std::string& data) {
  return AsServerOwner("'" + server.Program("pg_ctl") + "' " + arguments + " -D '" + data + "'") +
         " >/dev/null 2>&1";
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("failed: " + command);
}

std::string QueryText(const PgCluster& address, const std::string& database,
                      const std::string& sql) {
  std::string text;
  PgAdmin admin(address, database);
  for (const db::Row& row : admin.Rows(sql)) {
    for (const auto& value : row)
      text += value.value_or("NULL") + "|";
    text += "\n";
  }
  return text;
}

std::string LinkOf(const std::string& path) {
  // The error_code overload returns an empty path when there is no link to read, where the other
  // overload would throw.
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

BackupCluster::BackupCluster()
    : cluster_(std::make_unique<PrivateCluster>()),
      registry_(folder_.File("registry.ini")),
      service_("korvex-test-" + std::to_string(getpid()) + "-" + std::to_string(++made)) {
  TestDatabase::Options options;
  options.product_schema = true;
  options.connect = false;
  database_ = std::make_unique<TestDatabase>(options, cluster_->Address());
  {
    PgAdmin admin(cluster_->Address());
    // Without this membership an ordinary role cannot read settings such as data_directory.
    admin.Exec("grant pg_read_all_settings to \"" + database_->Role() + "\"");
  }
  pg_environment_ = std::make_unique<ScopedPgEnvironment>(cluster_->Address(), database_->Name());
  registry_environment_ = std::make_unique<ScopedEnvironment>("KORVEX_REGISTRY", registry_);
  ResetServiceCommands();
}

// The database member is destroyed after this body and needs a live server to drop its database,
// so a server that a test left stopped is started first. An exception must not leave a destructor,
// so it becomes a test failure.
BackupCluster::~BackupCluster() {
  try {
    EnsureRunning();
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
}

void BackupCluster::ResetServiceCommands() {
  DriveServiceAt(DataDirectory(), cluster_->Dir() + "/server.log");
}

void BackupCluster::DriveServiceAt(const std::string& data, const std::string& log) {
  commands_["Status"] = PgCtl(cluster_->Address(), "status", data);
  commands_["Start"] = PgCtl(cluster_->Address(), "start -w -t 60 -l '" + log + "'", data);
  commands_["Stop"] = PgCtl(cluster_->Address(), "stop -w -m fast", data);
  WriteRegistry();
}

void BackupCluster::SetServiceCommand(const std::string& action, const std::string& command_line) {
  commands_[action] = command_line;
  WriteRegistry();
}

// The server's section leads to the service by name, and the service's section holds a line for
// each entry of commands_. The file is written from the whole map each time, so replacing one
// command keeps the others.
void BackupCluster::WriteRegistry() {
  std::string text = "[" + std::string(kServerKey) + "]\nPATH=" + cluster_->Dir() +
                     "\nSERVICE=" + service_ + "\n[SYSTEM\\CurrentControlSet\\Services\\" +
                     service_ + "]\n";
  for (const auto& [action, command] : commands_)
    text += action + "=" + command + "\n";
  WriteFile(registry_, text);
}

bool BackupCluster::ServerRunning() const {
  // pg_ctl status exits with 0 only when a server runs on the data directory; a stopped server and
  // an unusable directory both count as not running.
  return std::system(PgCtl(cluster_->Address(), "status", DataDirectory()).c_str()) == 0;
}

void BackupCluster::EnsureRunning() {
  if (ServerRunning())
    return;
  std::string start =
      PgCtl(cluster_->Address(), "start -w -t 60 -l '" + cluster_->Dir() + "/server.log'",
            DataDirectory());
  if (std::system(start.c_str()) != 0)
    throw std::runtime_error("the test cluster in " + cluster_->Dir() + " does not start");
}

void BackupCluster::Stop() {
  if (ServerRunning())
    Shell(PgCtl(cluster_->Address(), "stop -w -m fast", DataDirectory()));
}

std::string BackupCluster::OwnedFolder(const std::string& name) const {
  std::string path = cluster_->Dir() + "/" + name;
  // There is no -p, so a folder that already exists makes this throw.
  Shell(AsServerOwner("mkdir -m 0700 '" + path + "'"));
  return path;
}

void BackupCluster::LinkWal(const std::string& folder) {
  Stop();
  std::string wal = DataDirectory() + "/pg_wal";
  // The server must be down while its log files move. The && chain deletes pg_wal only after the
  // copy succeeded, and "/." copies the contents rather than the folder itself. If a step fails,
  // Shell throws and the server stays stopped until EnsureRunning is called.
  Shell(AsServerOwner("sh -c \"cp -a '" + wal + "/.' '" + folder + "' && rm -rf '" + wal +
                      "' && ln -s '" + folder + "' '" + wal + "'\""));
  EnsureRunning();
}

std::string BackupCluster::Dump() const {
  ProgramResult dump = RunProgram({cluster_->Address().Program("pg_dump"), "--no-password", "-U",
                                   cluster_->Address().superuser, "-h", cluster_->Address().host,
                                   "-p", cluster_->Address().port, database_->Name()});
  if (dump.status != 0)
    throw std::runtime_error("pg_dump failed: " + dump.err);
  // The key of pg_dump's \restrict lines is new in every dump.
  std::string text;
  for (const std::string& line : Lines(dump.out)) {
    if (!line.starts_with("\\restrict") && !line.starts_with("\\unrestrict"))
      text += line + "\n";
  }
  return text;
}

std::string BackupCluster::Query(const std::string& sql) {
  // A fresh connection: the server may have restarted since the last query.
  return QueryText(cluster_->Address(), database_->Name(), sql);
}

void BackupCluster::Exec(const std::string& sql) {
  PgAdmin(cluster_->Address(), database_->Name()).Exec(sql);
}

std::string RecordingAppParams::GetServerRegistryKey() {
  return kServerKey;
}

bool RecordingAppParams::HasError(const std::string& text) const {
  return std::find(lines.begin(), lines.end(), "E: " + text) != lines.end();
}

bool RecordingAppParams::HasLog(const std::string& text) const {
  return std::find(lines.begin(), lines.end(), "L: " + text) != lines.end();
}

std::string RecordingAppParams::Text() const {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  return text;
}

}  // namespace korvex::test
