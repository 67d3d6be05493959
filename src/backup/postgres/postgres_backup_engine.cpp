/*
 * Gathers what a backup or restore must know about a PostgreSQL cluster, running or stopped. For a
 * running server ReadServer fills TServerFacts from one query, and ListFiles passes those facts to
 * WalkCluster, which collects folders, links and files, then gives each file its group through
 * FileGroupOf. For a stopped one the identity and the shutdown state come from the output of
 * pg_controldata and the version from PG_VERSION. No result is kept between calls, so each check
 * looks at the disk or runs the program again.
 */
#include "backup/postgres/postgres_backup_engine.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "db/database_error.h"
#include "db/session.h"
#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace korvex {
namespace {

// What the backup reads from the server, in one row. pg_control_system() gives the identifier to
// every role; the settings need pg_read_all_settings.
constexpr const char* kInformationQuery =
    "select current_setting('data_directory') data_directory,\n"
    "       current_setting('config_file') config_file,\n"
    "       current_setting('hba_file') hba_file,\n"
    "       current_setting('ident_file') ident_file,\n"
    "       current_setting('server_version') server_version,\n"
    "       (select system_identifier::text from pg_control_system()) system_identifier,\n"
    "       (select coalesce(string_agg(oid::text, ','), '') from pg_tablespace\n"
    "         where spcname = any(string_to_array(\n"
    "           replace(current_setting('temp_tablespaces'), ' ', ''), ','))) temp_tablespaces";
// The SQLSTATE for a missing right. ReadServer turns this one into advice to grant
// pg_read_all_settings; other database errors pass through unchanged.
constexpr const char* kInsufficientPrivilege = "42501";

// The files a running server keeps only while it runs.
bool IsRunTimeFile(const std::string& name) {
  return name == "postmaster.pid" || name == "postmaster.opts";
}

// The comparison with the data directory in WalkCluster rests on this text:
// "/etc/postgresql/15/main/pg_hba.conf" gives "/etc/postgresql/15/main". A path without a slash
// gives an empty folder.
std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string NameOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Takes the reason from errno, so it must be called straight after the failed call, before another
// one can overwrite the value.
[[noreturn]] void FailOn(const std::string& path) {
  throw Error("Не вдалося прочитати " + path + ": " + std::strerror(errno));
}

// Adds everything below `folder` to the tree, calling itself for each subfolder. `prefix` is empty
// at the root and otherwise ends with "/", so in folder "/data/base" with prefix "base/" the entry
// "1" gets the name "base/1" and the path "/data/base/1".
void Walk(const std::string& folder, const std::string& prefix, TClusterTree& tree) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir)
    FailOn(folder);
  // The names are collected and sorted before use because readdir gives them in no fixed order;
  // the tree then comes out in the same order for the same files.
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // must be zero before the loop.
  errno = 0;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  if (errno != 0)
    FailOn(folder);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Only the root is filtered: a file of the same name deeper in the tree is listed like any
    // other.
    if (prefix.empty() && IsRunTimeFile(name))
      continue;
    TClusterItem item;
    item.name = prefix + name;
    item.path = folder + "/" + name;
    // lstat describes a link itself; with stat the link branch below would never be taken.
    if (lstat(item.path.c_str(), &item.info) != 0)
      FailOn(item.path);
    if (S_ISLNK(item.info.st_mode)) {
      // readlink writes no terminating zero, so the returned length has to cut the buffer down to
      // the target.
      std::string target(4096, '\0');
      ssize_t length = readlink(item.path.c_str(), target.data(), target.size());
      if (length < 0)
        FailOn(item.path);
      target.resize(static_cast<size_t>(length));
      item.link_target = target;
      struct stat reached;
      // The link is recorded wherever it leads. Only one that resolves to a folder is entered as
      // well, and its files are named through the link, as in "pg_tblspc/16390/...".
      tree.links.push_back(item);
      // pg_wal on another disk and the tablespaces are folders reached through links.
      if (stat(item.path.c_str(), &reached) == 0 && S_ISDIR(reached.st_mode))
        Walk(item.path, item.name + "/", tree);
    } else if (S_ISDIR(item.info.st_mode)) {
      // A folder is added before its contents, so in tree.folders a parent stands ahead of its
      // subfolders.
      tree.folders.push_back(item);
      Walk(item.path, item.name + "/", tree);
    } else if (S_ISREG(item.info.st_mode)) {
      // Sockets, pipes and devices match no branch and are left out.
      tree.files.push_back(item);
    }
  }
}

// Returns the trimmed rest of the first line that starts with `field`: "Database cluster state:
// shut down" gives "shut down". The result is empty when no line matches, which includes the empty
// output of a failed pg_controldata.
std::string ControlField(const std::vector<std::string>& lines, std::string_view field) {
  for (const std::string& line : lines) {
    if (line.starts_with(field))
      return Trim(line.substr(field.size()));
  }
  return {};
}

}  // namespace

TClusterTree WalkCluster(const std::string& data_directory,
                         const std::vector<std::string>& config_files) {
  TClusterTree tree;
  Walk(data_directory, "", tree);
  std::set<std::string> names;
  for (const TClusterItem& file : tree.files)
    names.insert(file.name);
  for (const std::string& path : config_files) {
    // The walk has already found a file that lies directly in the data directory; adding it again
    // would fail the uniqueness check below. The comparison is textual, so data_directory must
    // come without a trailing slash, as ReadServer leaves it.
    if (FolderOf(path) == data_directory)
      continue;
    TClusterItem item;
    item.name = NameOf(path);
    item.path = path;
    // Unlike the walk, this follows links: a configuration path that is a link is described by the
    // file it leads to.
    if (stat(path.c_str(), &item.info) != 0)
      FailOn(path);
    // Names must stay unique in the archive.
    Check(names.insert(item.name).second,
          "Файл конфігурації " + path + " має таке ж ім'я, як файл каталогу даних");
    tree.files.push_back(item);
  }
  return tree;
}

// The first matching rule wins, and the configuration test comes first, so a file the server names
// as configuration is in that group wherever it lies. What no rule claims is data.
int FileGroupOf(const TClusterItem& file, const std::string& data_directory,
                const std::vector<std::string>& config_files,
                const std::set<std::string>& temp_tablespaces) {
  std::string full = data_directory + "/" + file.name;
  // Beside the files the server names, every "*.conf" at the top of the data directory is
  // configuration: postgresql.auto.conf and what postgresql.conf includes.
  bool top_conf = file.name.find('/') == std::string::npos && file.name.ends_with(".conf");
  // The last test catches files added from elsewhere: "pg_hba.conf" from /etc/postgresql/15/main
  // has a path other than data_directory + "/pg_hba.conf". Files reached through links keep a path
  // under the data directory, so they do not match it.
  if (std::find(config_files.begin(), config_files.end(), file.path) != config_files.end() ||
      top_conf || file.path != full) {
    return kParameterFiles;
  }
  if (file.name.starts_with("pg_wal/"))
    return kLogFiles;
  if (file.name == "global/pg_control")
    return kControlFiles;
  if (file.name.starts_with("pg_tblspc/")) {
    // "pg_tblspc/" is 10 characters long. In "pg_tblspc/16390/PG_15_202209061/..." the next slash
    // is at 15, so 5 characters are taken: "16390".
    std::string oid = file.name.substr(10, file.name.find('/', 10) - 10);
    if (temp_tablespaces.contains(oid))
      return kTempFiles;
  }
  return kDataFiles;
}

TServerFacts PostgresBackupEngine::ReadServer(db::Session& session) const {
  db::ExecResult result;
  try {
    result = session.Execute(kInformationQuery);
  } catch (const db::DatabaseError& error) {
    if (error.EngineCode() == kInsufficientPrivilege) {
      throw Error("Роль " + session.LogonUsername() +
                  " не може прочитати налаштування сервера БД (" + error.what() +
                  "). Надайте їй право: GRANT pg_read_all_settings TO " + session.LogonUsername() +
                  ";");
    }
    throw;
  }
  // The column lambda reads rows[0], so it may be used only after this check.
  Check(result.rows.size() == 1, "Запит інформації про сервер БД не повернув рядка");
  auto column = [&result](const char* name) {
    int index = result.ColumnIndex(name);
    Check(index >= 0, std::string("В запиті інформації про сервер БД немає поля ") + name);
    // A null setting becomes an empty text, while a column absent from the result is an error.
    return result.rows[0][static_cast<size_t>(index)].value_or("");
  };
  TServerFacts facts;
  facts.home = column("data_directory");
  // Paths are later compared as text and joined with "/", so "/data/" must become "/data". The
  // size test keeps a lone "/" from becoming empty.
  while (facts.home.size() > 1 && facts.home.back() == '/')
    facts.home.pop_back();
  facts.version = column("server_version");
  facts.identity = column("system_identifier");
  for (const char* name : {"config_file", "hba_file", "ident_file"}) {
    std::string path = column(name);
    if (!path.empty())
      facts.config_files.push_back(path);
  }
  // The query joins the oids with commas: "16390,16401" becomes two entries, which FileGroupOf
  // compares with the folder names under pg_tblspc/.
  for (const std::string& oid : Split(column("temp_tablespaces"), ','))
    facts.temp_tablespaces.insert(oid);
  return facts;
}

TClusterTree PostgresBackupEngine::ListFiles(const TServerFacts& facts) const {
  TClusterTree tree = WalkCluster(facts.home, facts.config_files);
  // WalkCluster leaves the group unset, so its result must pass through this loop before the
  // groups are used.
  for (TClusterItem& file : tree.files)
    file.group = FileGroupOf(file, facts.home, facts.config_files, facts.temp_tablespaces);
  return tree;
}

bool PostgresBackupEngine::IsVersionSupported(const std::string& version, bool is_xe) const {
  // The majors this build is tested against.
  return !is_xe && IsSupportedMajor(version, {15});
}

// The registry is read on each call, so a changed folder applies to the next program run. A blank
// value counts as missing: for major "15" pg_controldata is then sought in
// /usr/lib/postgresql/15/bin.
std::string PostgresBackupEngine::ServerProgram(const std::string& major,
                                                const std::string& name) const {
  Registry registry;
  std::string folder = Trim(registry.ReadString(server_registry_key_, kBinDirValue).value_or(""));
  if (folder.empty())
    folder = "/usr/lib/postgresql/" + major + "/bin";
  return folder + "/" + name;
}

// Any nonzero exit gives an empty list instead of an error, and callers then see every field as
// empty.
std::vector<std::string> PostgresBackupEngine::ControlData(const std::string& home,
                                                           const std::string& major) const {
  std::vector<std::string> output;
  // The field names are English only in the C locale.
  if (RunCaptured(std::vector<std::string>{"env", "LC_ALL=C",
                                           ServerProgram(major, "pg_controldata"), "-D", home},
                  &output) != 0) {
    return {};
  }
  return output;
}

// Both signs must agree: no postmaster.pid, and the exact state "shut down". A crashed cluster
// still says "in production" and a stopped standby "shut down in recovery", so both are refused.
// `reason` is written only when the answer is false.
bool PostgresBackupEngine::IsShutDown(const std::string& home, const std::string& major,
                                      std::string& reason) const {
  if (IsHeld(home)) {
    reason = HeldText(home);
    return false;
  }
  std::string state = ControlField(ControlData(home, major), "Database cluster state:");
  if (state != "shut down") {
    reason = state.empty() ? "pg_controldata не прочитав стан кластера"
                           : "pg_controldata повідомляє стан \"" + state + "\"";
    return false;
  }
  return true;
}

std::string PostgresBackupEngine::HeldText(const std::string&) const {
  return "файл postmaster.pid ще існує";
}

// Presence alone counts and the content is not read, so a file left behind by a crash also holds
// the home.
bool PostgresBackupEngine::IsHeld(const std::string& home) const {
  struct stat info;
  return lstat((home + "/postmaster.pid").c_str(), &info) == 0;
}

// Empty when pg_controldata fails or prints no such field, so a caller must not take an empty text
// for an identity.
std::string PostgresBackupEngine::StoppedIdentity(const std::string& home,
                                                  const std::string& major) const {
  return ControlField(ControlData(home, major), "Database system identifier:");
}

// The newline is trimmed and a minor number added, so "15" becomes "15.0". The zero is a filler
// and says nothing about the server's real minor version.
std::string PostgresBackupEngine::StoppedVersion(const std::string& home) const {
  try {
    // PG_VERSION holds the major alone ("15").
    return Trim(ReadFileBytes(home + "/PG_VERSION")) + ".0";
  } catch (const Error&) {
    // A data directory without PG_VERSION is to be rebuilt whole from the archive.
    return {};
  }
}

// Links of a cluster live only where PostgreSQL puts them: pg_wal and the tablespaces.
bool PostgresBackupEngine::IsLinkName(const std::string& name) const {
  if (name == "pg_wal")
    return true;
  // The bare "pg_tblspc/" must be refused here, because all_of is true for an empty range.
  if (!name.starts_with("pg_tblspc/") || name.size() == 10)
    return false;
  // Digits alone are accepted, so "pg_tblspc/16390" passes and "pg_tblspc/16390/PG_15" fails at
  // the slash.
  return std::all_of(name.begin() + 10, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A configuration file kept outside the data directory is a plain name in its own folder.
bool PostgresBackupEngine::IsOutsideConfigName(const std::string& name) const {
  return name.find('/') == std::string::npos && name.ends_with(".conf");
}

// A tablespace's place holds one folder per server version that used it, "PG_15_202209061";
// the one of this major is the cluster's own.
std::vector<std::string> PostgresBackupEngine::LeftoversBehindLink(const std::string& name,
                                                                   const std::string& target,
                                                                   const std::string& major) const {
  std::vector<std::string> leftovers;
  // Only tablespace links are searched; pg_wal and an unknown major give an empty list, as does a
  // target that cannot be opened.
  if (!name.starts_with("pg_tblspc/") || major.empty())
    return leftovers;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(target.c_str()), closedir);
  if (!dir)
    return leftovers;
  while (dirent* entry = readdir(dir.get())) {
    std::string folder = entry->d_name;
    struct stat info;
    // The underscore after the major ends the number, so major "1" does not match
    // "PG_15_202209061". lstat keeps out a link that bears such a name.
    if (folder.starts_with("PG_" + major + "_") &&
        lstat((target + "/" + folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      leftovers.push_back(target + "/" + folder);
    }
  }
  return leftovers;
}

}  // namespace korvex
