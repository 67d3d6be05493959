#include "backup/db_information.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "db/database_error.h"
#include "db/dialect.h"
#include "db/engines.h"
#include "db/session.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/text.h"
#include "shared/interfaces.h"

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
constexpr const char* kInsufficientPrivilege = "42501";

constexpr const char* kAnotherCluster = "Архів не являється архівом бази даних даної програми";
constexpr const char* kAnotherVersion =
    "Архів зроблений на версії сервера, що відрізняється \r\nвід встановленого на комп'ютері ";
// The files a running server keeps only while it runs.
bool IsRunTimeFile(const std::string& name) {
  return name == "postmaster.pid" || name == "postmaster.opts";
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string NameOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

[[noreturn]] void FailOn(const std::string& path) {
  throw Error("Не вдалося прочитати " + path + ": " + std::strerror(errno));
}

void Walk(const std::string& folder, const std::string& prefix, TClusterTree& tree) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir)
    FailOn(folder);
  std::vector<std::string> names;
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
    if (prefix.empty() && IsRunTimeFile(name))
      continue;
    TClusterItem item;
    item.name = prefix + name;
    item.path = folder + "/" + name;
    if (lstat(item.path.c_str(), &item.info) != 0)
      FailOn(item.path);
    if (S_ISLNK(item.info.st_mode)) {
      std::string target(4096, '\0');
      ssize_t length = readlink(item.path.c_str(), target.data(), target.size());
      if (length < 0)
        FailOn(item.path);
      target.resize(static_cast<size_t>(length));
      item.link_target = target;
      struct stat reached;
      tree.links.push_back(item);
      // pg_wal on another disk and the tablespaces are folders reached through links.
      if (stat(item.path.c_str(), &reached) == 0 && S_ISDIR(reached.st_mode))
        Walk(item.path, item.name + "/", tree);
    } else if (S_ISDIR(item.info.st_mode)) {
      tree.folders.push_back(item);
      Walk(item.path, item.name + "/", tree);
    } else if (S_ISREG(item.info.st_mode)) {
      tree.files.push_back(item);
    }
  }
}

}  // namespace

std::string FileMapLine(const std::string& name, const std::string& folder, int group) {
  return name + "=" + folder + "," + std::to_string(group);
}

std::string FileMapName(const std::string& line) {
  return line.substr(0, line.find('='));
}

std::string FileMapFolder(const std::string& line) {
  size_t equal = line.find('=');
  std::string value = equal == std::string::npos ? std::string() : Trim(line.substr(equal + 1));
  size_t comma = value.find(',');
  Check(!value.empty() && comma != std::string::npos, "Некоректний опис файлу: " + line);
  return Trim(value.substr(0, comma));
}

TClusterTree WalkCluster(const std::string& data_directory,
                         const std::vector<std::string>& config_files) {
  TClusterTree tree;
  Walk(data_directory, "", tree);
  std::set<std::string> names;
  for (const TClusterItem& file : tree.files)
    names.insert(file.name);
  for (const std::string& path : config_files) {
    if (FolderOf(path) == data_directory)
      continue;
    TClusterItem item;
    item.name = NameOf(path);
    item.path = path;
    if (stat(path.c_str(), &item.info) != 0)
      FailOn(path);
    // Names must stay unique in the archive.
    Check(names.insert(item.name).second,
          "Файл конфігурації " + path + " має таке ж ім'я, як файл каталогу даних");
    tree.files.push_back(item);
  }
  return tree;
}

int FileGroupOf(const TClusterItem& file, const std::string& data_directory,
                const std::vector<std::string>& config_files,
                const std::set<std::string>& temp_tablespaces) {
  std::string full = data_directory + "/" + file.name;
  if (std::find(config_files.begin(), config_files.end(), file.path) != config_files.end() ||
      file.name == "postgresql.auto.conf" || file.path != full) {
    return kParameterFiles;
  }
  if (file.name.starts_with("pg_wal/"))
    return kLogFiles;
  if (file.name == "global/pg_control")
    return kControlFiles;
  if (file.name.starts_with("pg_tblspc/")) {
    std::string oid = file.name.substr(10, file.name.find('/', 10) - 10);
    if (temp_tablespaces.contains(oid))
      return kTempFiles;
  }
  return kDataFiles;
}

std::string TcParentDBInformation::MajorVersion() const {
  size_t dot = Version.find('.');
  return dot == std::string::npos ? std::string() : Version.substr(0, dot);
}

uint8_t TcParentDBInformation::CheckCompatibility(const TcParentDBInformation& target,
                                                  ILogMessageManager& sink) const {
  if (SID != target.SID) {
    sink.ShowError(kAnotherCluster);
    return kNotRestorable;
  }
  if (IsXE != target.IsXE || !SameText(MajorVersion(), target.MajorVersion())) {
    sink.ShowError(kAnotherVersion);
    return kNotRestorable;
  }
  if (OracleHome != target.OracleHome) {
    sink.ShowError("Архів зроблений з каталогу даних " + OracleHome +
                   ", а сервер працює з каталогом " + target.OracleHome +
                   ". Відновлення в інший каталог даних не підтримується");
    return kNotRestorable;
  }
  return kRestoreInPlace;
}

TcLiveDBInformation::TcLiveDBInformation(db::Session& session) {
  Check(session.Connected(), "TcLiveDBInformation: сесія не підключена");
  // The cluster's files are known only for PostgreSQL; the Oracle files of the Windows program
  // are not read by this build.
  if (!SameText(session.GetDialect().EngineName(), db::kPostgresEngine)) {
    throw Error("Резервне копіювання бази даних " + std::string(session.GetDialect().EngineName()) +
                " не підтримується цією збіркою");
  }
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
  session.Disconnect();
  Check(result.rows.size() == 1, "Запит інформації про сервер БД не повернув рядка");
  auto column = [&result](const char* name) {
    int index = result.ColumnIndex(name);
    Check(index >= 0, std::string("В запиті інформації про сервер БД немає поля ") + name);
    return result.rows[0][static_cast<size_t>(index)].value_or("");
  };
  OracleHome = column("data_directory");
  while (OracleHome.size() > 1 && OracleHome.back() == '/')
    OracleHome.pop_back();
  Version = column("server_version");
  SID = column("system_identifier");
  Host = GetLocalComputerName();
  for (const char* name : {"config_file", "hba_file", "ident_file"}) {
    std::string path = column(name);
    if (!path.empty())
      config_files_.push_back(path);
  }
  for (const std::string& oid : Split(column("temp_tablespaces"), ','))
    temp_tablespaces_.insert(oid);
  ReadTree();
}

TClusterTree TcLiveDBInformation::ReadTree() {
  TClusterTree tree = WalkCluster(OracleHome, config_files_);
  FileMap.clear();
  FilePaths.clear();
  for (const TClusterItem& file : tree.files) {
    int group = FileGroupOf(file, OracleHome, config_files_, temp_tablespaces_);
    std::string folder = file.path.substr(0, file.path.size() - file.name.size());
    if (group != kParameterFiles && folder.size() > 1)
      folder.pop_back();
    FileMap.push_back(FileMapLine(file.name, folder, group));
    FilePaths.push_back(file.path);
  }
  return tree;
}

TcStaticDBInformation::TcStaticDBInformation(const std::vector<std::string>& file_map,
                                             const std::string& host, const std::string& version,
                                             const std::string& home, const std::string& sid) {
  Check(!file_map.empty() && !host.empty() && !version.empty() && !home.empty() && !sid.empty(),
        "TcStaticDBInformation: не всі параметри задані");
  FileMap = file_map;
  Host = host;
  Version = version;
  OracleHome = home;
  SID = sid;
  for (const std::string& line : FileMap) {
    std::string folder = FileMapFolder(line);
    if (folder.back() != '/')
      folder += '/';
    FilePaths.push_back(folder + FileMapName(line));
  }
}

}  // namespace korvex
