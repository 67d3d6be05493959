/*
 * Describes a cluster as "name=folder,group" lines plus a map of its links, read through a
 * session, from a stopped server's files or from lines stored in an archive. For a server, the
 * engine finds the files and ReadTree flattens its tree into FileMap, FilePaths and Links.
 * CheckCompatibility then compares two such descriptions, the archive's against the target's, and
 * hands the question of moved files to TcScriptGenerator.
 */
#include "backup/db_information.h"

#include "backup/backup_engine.h"
#include "backup/script_generator.h"
#include "db/session.h"
#include "platform/errors.h"
#include "platform/system.h"
#include "platform/text.h"
#include "shared/interfaces.h"

namespace korvex {
namespace {

constexpr const char* kAnotherCluster = "Архів не являється архівом бази даних даної програми";
constexpr const char* kAnotherVersion =
    "Архів зроблений на версії сервера, що відрізняється \r\nвід встановленого на комп'ютері ";
// What the server says of itself, read through the connected session, which is disconnected then.
TServerFacts ReadServer(db::Session& session, const BackupEngine& engine, bool gone_files_listed) {
  Check(session.Connected(), "TcLiveDBInformation: сесія не підключена");
  TServerFacts facts = engine.ReadServer(session);
  facts.gone_files_listed = gone_files_listed;
  session.Disconnect();
  return facts;
}

}  // namespace

std::string FileMapLine(const std::string& name, const std::string& folder, int group) {
  return name + "=" + folder + "," + std::to_string(group);
}

std::string FileMapName(const std::string& line) {
  return line.substr(0, line.find('='));
}

// Takes the text between "=" and the next comma: "a.conf=/etc/pg/,4" gives "/etc/pg/". A line
// without "=" leaves the value empty and fails the check, as does one without a comma.
std::string FileMapFolder(const std::string& line) {
  size_t equal = line.find('=');
  std::string value = equal == std::string::npos ? std::string() : Trim(line.substr(equal + 1));
  size_t comma = value.find(',');
  Check(!value.empty() && comma != std::string::npos, "Некоректний опис файлу: " + line);
  return Trim(value.substr(0, comma));
}

std::string TcParentDBInformation::MajorVersion() const {
  size_t dot = Version.find('.');
  return dot == std::string::npos ? std::string() : Version.substr(0, dot);
}

uint8_t TcParentDBInformation::CheckCompatibility(
    const TcParentDBInformation& target, ILogMessageManager& sink,
    std::unique_ptr<TcScriptGenerator>& generator) const {
  // Cleared first, so that the caller holds a generator only when the answer is kRestoreMoved.
  generator.reset();
  if (SID != target.SID) {
    sink.ShowError(kAnotherCluster);
    return kNotRestorable;
  }
  // Minor versions may differ: "15.18" and "15.3" both give "15" and pass, while "16.1" is
  // refused.
  if (IsXE != target.IsXE || !SameText(MajorVersion(), target.MajorVersion())) {
    sink.ShowError(kAnotherVersion);
    return kNotRestorable;
  }
  auto moves = std::make_unique<TcScriptGenerator>(*this, target);
  try {
    moves->Generate();
  } catch (const ENotScriptMaked& error) {
    sink.ShowError(error.what());
    return kNotRestorable;
  }
  if (!moves->IsScriptExists())
    return kRestoreInPlace;
  generator = std::move(moves);
  return kRestoreMoved;
}

// ReadServer runs as the argument of the other constructor, so the session is already disconnected
// when the files are walked.
TcLiveDBInformation::TcLiveDBInformation(db::Session& session, const BackupEngine& engine,
                                         bool gone_files_listed)
    : TcLiveDBInformation(ReadServer(session, engine, gone_files_listed), engine) {}

TcLiveDBInformation::TcLiveDBInformation(TServerFacts facts, const BackupEngine& engine)
    : engine_(engine), facts_(std::make_unique<TServerFacts>(std::move(facts))) {
  OracleHome = facts_->home;
  Version = facts_->version;
  SID = facts_->identity;
  IsXE = facts_->is_xe;
  Host = facts_->host.empty() ? GetLocalComputerName() : facts_->host;
  ReadTree();
}

TcLiveDBInformation::~TcLiveDBInformation() = default;

const std::vector<std::string>& TcLiveDBInformation::ConfigFiles() const {
  return facts_->config_files;
}

TClusterTree TcLiveDBInformation::ReadTree() {
  TClusterTree tree = engine_.ListFiles(*facts_);
  FileMap.clear();
  FilePaths.clear();
  Links.clear();
  for (const TClusterItem& link : tree.links)
    Links[link.name] = link.link_target;
  for (const TClusterItem& file : tree.files) {
    // Cutting the relative name off the full path leaves the root, not the file's direct folder:
    // "/data/base/1/2" with the name "base/1/2" gives "/data/". The slash then goes, except for
    // group 4 or when the root is "/" itself.
    std::string folder = file.path.substr(0, file.path.size() - file.name.size());
    if (file.group != kParameterFiles && folder.size() > 1)
      folder.pop_back();
    FileMap.push_back(FileMapLine(file.name, folder, file.group));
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
  // Undoes the split made by ReadTree: "base/1/2=/data,0" becomes "/data/base/1/2", in the same
  // order as FileMap.
  for (const std::string& line : FileMap) {
    std::string folder = FileMapFolder(line);
    if (folder.back() != '/')
      folder += '/';
    FilePaths.push_back(folder + FileMapName(line));
  }
}

}  // namespace korvex
