#include "backup/oracle/oracle_backup_engine.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "db/session.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {

const char* const kOracleFilesQuery =
    "select name, 0 group_file  from sys.v_$datafile\r\n"
    "union all\r\n"
    "select member, 1 group_file   from sys.v_$logfile\r\n"
    "union all\r\n"
    "select name, 2 group_file  from sys.v_$controlfile\r\n"
    "union all\r\n"
    "select name, 3 group_file  from sys.v_$tempfile\r\n"
    "union all\r\n"
    "select a.value, 4 group_file  from v$parameter2 a where a.name = 'spfile'";

const char* const kOracleInformationQuery =
    "select case when pcv.product like '% Express Edition %'\r\n"
    "            then 1 else 0 end is_express,\r\n"
    "            pcv.version,\r\n"
    "        SYS_CONTEXT ( 'userenv', 'HOST' )  host,\r\n"
    "        SYS_CONTEXT ( 'userenv', 'DB_NAME' ) db_name\r\n"
    "from product_component_version pcv\r\n"
    "where pcv.product like 'Oracle Database%'";

// The server parameter file lies in ORACLE_HOME/dbs: its path cut before the second-to-last "/".
// Linux paths keep their letter case, so the value is not lower-cased.
const char* const kOracleHomeQuery =
    "select substr(value, 1, instr(value, '/', -1, 2)-1) ora_home \r"
    "from v$parameter v \r"
    "where v.NAME = 'spfile'";

namespace {

constexpr const char* kXeIdentity = "XE";
constexpr const char* kXeVersion = "10.0.0.1";

std::string Column(const db::ExecResult& result, const char* name, const std::string& missing) {
  int index = result.ColumnIndex(name);
  Check(index >= 0, missing);
  return Trim(result.rows[0][static_cast<size_t>(index)].value_or(""));
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string NameOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Adds a file the server named; the server says it exists, so a file that cannot be read is an
// error naming it rather than a hole in the backup, unless it is gone and `gone_listed`.
void AddNamedFile(TClusterTree& tree, const std::string& path, int group, bool gone_listed) {
  TClusterItem item;
  item.name = NameOf(path);
  item.path = path;
  item.group = group;
  if (stat(path.c_str(), &item.info) != 0 && !(gone_listed && errno == ENOENT))
    throw Error("Не вдалося прочитати " + path + ": " + std::strerror(errno));
  // An archive entry is named by the file's name alone.
  for (const TClusterItem& file : tree.files) {
    if (file.name == item.name)
      throw Error("Файли " + file.path + " і " + path +
                  " мають однакове ім'я: в архіві їх не розрізнити");
  }
  tree.files.push_back(item);
}

// Adds a parameter file when it exists.
void AddParameterFile(TClusterTree& tree, const std::string& path) {
  struct stat info;
  if (!path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    AddNamedFile(tree, path, kParameterFiles, false);
}

}  // namespace

std::string OracleInitFilePath(const std::string& home, const std::string& sid) {
  return home + "/dbs/init" + sid + ".ora";
}

std::string OraclePasswordFilePath(const std::string& home, const std::string& sid) {
  return home + "/dbs/orapw" + sid;
}

std::string OracleSpfilePath(const std::string& home, const std::string& sid) {
  return home + "/dbs/spfile" + sid + ".ora";
}

TServerFacts OracleBackupEngine::ReadServer(db::Session& session) const {
  db::ExecResult files = session.Execute(kOracleFilesQuery);
  db::ExecResult information = session.Execute(kOracleInformationQuery);
  Check(!information.rows.empty(), "Запит інформації про сервер БД не повернув рядка");
  const std::string renamed = "В запиті інформації про сервер БД змінено назву поля\r\n";
  TServerFacts facts;
  facts.identity = Column(information, "db_name", renamed);
  facts.is_xe = Column(information, "is_express", renamed) == "1";
  facts.version = Column(information, "version", renamed);
  facts.host = Column(information, "host", renamed);

  db::ExecResult home = session.Execute(kOracleHomeQuery);
  Check(!home.rows.empty(),
        "Запит на отримання директорії Оракл змінено таким чином, \r\nщо не повертає ні одного "
        "запису");
  facts.home =
      Column(home, "ora_home", "В запиті на отримання директорії Оракл змінено назву поля\r\n");
  // A server started from an init file reports no server parameter file, and so no home: the
  // environment's ORACLE_HOME is the one the installer's own client uses.
  if (facts.home.empty()) {
    const char* environment = std::getenv("ORACLE_HOME");
    facts.home = Trim(environment == nullptr ? "" : environment);
  }
  facts.home = WithoutTrailingSlashes(facts.home);

  const std::string no_column = "В запиті файлів бази даних змінено назву поля\r\n";
  int name_column = files.ColumnIndex("NAME");
  int group_column = files.ColumnIndex("group_file");
  Check(name_column >= 0 && group_column >= 0, no_column);
  for (const db::Row& row : files.rows) {
    std::string name = Trim(row[static_cast<size_t>(name_column)].value_or(""));
    long long group = ParseInteger(row[static_cast<size_t>(group_column)].value_or(""));
    if (group == kParameterFiles) {
      facts.parameter_file = name;
      continue;
    }
    Check(group >= kDataFiles && group <= kTempFiles, "Файли даного типу не підтримуються\r\n");
    facts.files.emplace_back(name, static_cast<int>(group));
  }
  return facts;
}

// A password file is listed only when it exists: a server that needs none has none, and a file
// that is not there cannot be archived.
TClusterTree OracleBackupEngine::ListFiles(const TServerFacts& facts) const {
  TClusterTree tree;
  for (const auto& [path, group] : facts.files)
    AddNamedFile(tree, path, group, facts.gone_files_listed);
  AddParameterFile(tree, OracleInitFilePath(facts.home, facts.identity));
  AddParameterFile(tree, OraclePasswordFilePath(facts.home, facts.identity));
  AddParameterFile(tree, facts.parameter_file);
  return tree;
}

std::string OracleBackupEngine::DefaultServiceName(const std::string& identity) const {
  Check(!identity.empty(), "Розробнику: ім'я служби Oracle складається з SID, а його не прочитано");
  return "OracleService" + identity;
}

bool OracleBackupEngine::IsVersionSupported(const std::string& version, bool) const {
  return IsSupportedMajor(version, {10});
}

bool OracleBackupEngine::IsShutDown(const std::string& home, const std::string&,
                                    std::string& reason) const {
  if (!IsHeld(home))
    return true;
  reason = HeldText(home);
  return false;
}

std::string OracleBackupEngine::HeldText(const std::string& home) const {
  return "процес сервера Oracle " + home + "/bin/oracle ще працює";
}

// Every background process of an instance runs the home's bin/oracle, whatever name it shows.
bool OracleBackupEngine::IsHeld(const std::string& home) const {
  const std::string server = home + "/bin/oracle";
  std::unique_ptr<DIR, int (*)(DIR*)> processes(opendir("/proc"), closedir);
  if (!processes)
    return false;
  while (dirent* entry = readdir(processes.get())) {
    std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    char target[4096];
    ssize_t length = readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target);
    if (length > 0 && std::string_view(target, static_cast<size_t>(length)) == server)
      return true;
  }
  return false;
}

// Without a server only an Express Edition home says what it holds: its one database, XE.
std::string OracleBackupEngine::StoppedIdentity(const std::string& home, const std::string&) const {
  return home == kOracleXeHome ? kXeIdentity : "";
}

std::string OracleBackupEngine::StoppedVersion(const std::string& home) const {
  return home == kOracleXeHome ? kXeVersion : "";
}

// The parameter files are plain names in the home's dbs folder.
bool OracleBackupEngine::IsOutsideConfigName(const std::string& name) const {
  return name.find('/') == std::string::npos &&
         (name.ends_with(".ora") || name.starts_with("orapw"));
}

}  // namespace korvex
