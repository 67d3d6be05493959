/*
 * Works out where the files and links of an archive land on a target cluster with another layout.
 * Generate compares the two descriptions and fills the paths, link targets, kept names and log
 * lines; the lookups then only read them and throw if Generate has not succeeded. TargetHome alone
 * works without it. Nothing on disk is changed here, though Generate does look at the disk to
 * judge whether a link's place is free.
 */
#include "backup/script_generator.h"

#include <sys/stat.h>

#include <filesystem>

namespace korvex {
namespace {

// The comma is part of the match, so group 4 is not found in a line that ends with ",14".
bool IsGroup(const std::string& line, int group) {
  return line.ends_with("," + std::to_string(group));
}

// A folder that holds nothing, or nothing at all: a place a link may take without overwriting.
bool IsFree(const std::string& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as present, and the folder
  // test below then refuses it.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error)))
    return true;
  return std::filesystem::is_directory(path, error) && std::filesystem::is_empty(path, error) &&
         !error;
}

// A link to a folder does not count, only a real folder in that place.
bool IsFolder(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

TcScriptGenerator::TcScriptGenerator(const TcParentDBInformation& archive,
                                     const TcParentDBInformation& target)
    : archive_(archive), target_(target) {}

void TcScriptGenerator::Generate() {
  // Set back first, so that a throw further down leaves the lookups refusing rather than answering
  // from half-filled maps.
  generated_ = false;
  scripts_.clear();
  final_paths_.clear();
  links_.clear();
  kept_.clear();
  const std::string& home = target_.OracleHome;
  if (archive_.OracleHome != home)
    scripts_.push_back(archive_.OracleHome + " -> " + home);
  for (const std::string& line : archive_.FileMap) {
    // Parameter files get no entry, which is why FinalPath returns an empty text for them.
    if (!IsGroup(line, kParameterFiles))
      final_paths_[FileMapName(line)] = home + "/" + FileMapName(line);
  }
  for (const std::string& line : target_.FileMap) {
    if (IsGroup(line, kParameterFiles))
      kept_.insert(FileMapName(line));
  }
  // The target's own link wins. Failing that, a plain folder in the target's home leaves `to`
  // empty, and otherwise the archived place is used if it is free.
  for (const auto& [name, from] : archive_.Links) {
    std::string to;
    auto found = target_.Links.find(name);
    if (found != target_.Links.end()) {
      to = found->second;
    } else if (!IsFolder(home + "/" + name)) {
      // A tablespace the target does not have goes back where it was, if nothing else is there.
      if (!IsFree(from)) {
        throw ENotScriptMaked("Відновлення неможливе: папка " + from + " (" + name +
                              ") вже містить файли, а сервер не має такого посилання");
      }
      to = from;
    }
    links_[name] = to;
    // With home "/data", an archived link pg_wal to "/disk2/wal" that meets a plain folder is
    // logged as "pg_wal: /disk2/wal -> /data/pg_wal".
    if (to != from)
      scripts_.push_back(name + ": " + from + " -> " + (to.empty() ? home + "/" + name : to));
  }
  generated_ = true;
}

void TcScriptGenerator::RequireGenerated() const {
  if (!generated_) {
    throw ENotScriptMaked(
        "Розробнику. Операція генерування скриптів повинна виконуватись\r\nраніше, ніж операція "
        "TcScriptGenerator.IsScriptExists ");
  }
}

bool TcScriptGenerator::IsScriptExists() const {
  RequireGenerated();
  return !scripts_.empty();
}

const std::vector<std::string>& TcScriptGenerator::GetScripts() const {
  RequireGenerated();
  return scripts_;
}

const std::string& TcScriptGenerator::TargetHome() const {
  return target_.OracleHome;
}

std::string TcScriptGenerator::FinalPath(const std::string& name) const {
  RequireGenerated();
  auto found = final_paths_.find(name);
  return found == final_paths_.end() ? std::string() : found->second;
}

std::string TcScriptGenerator::LinkTarget(const std::string& name) const {
  RequireGenerated();
  auto found = links_.find(name);
  // An empty text found here is an answer too: the archived link becomes a plain folder on the
  // target.
  if (found != links_.end())
    return found->second;
  // A plain folder of the archive where the target keeps a link: the target's link stays.
  auto kept = target_.Links.find(name);
  return kept == target_.Links.end() ? std::string() : kept->second;
}

bool TcScriptGenerator::IsKept(const std::string& name) const {
  RequireGenerated();
  return kept_.contains(name);
}

}  // namespace korvex
