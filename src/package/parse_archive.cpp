#include "package/parse_archive.h"

#include <cctype>
#include <map>

#include "platform/errors.h"
#include "platform/text.h"
#include "platform/versions.h"

namespace korvex {
namespace {

// Refused before anything is listed, so no item of a hostile archive is ever unpacked.
void CheckEntryNames(const ZipReader& zip) {
  for (const ZipEntry& entry : zip.Entries()) {
    if (ZipReader::IsUnsafeEntryName(entry.name)) {
      throw Error("Архів патча містить файл з недопустимим ім'ям \"" + entry.name +
                  "\": шлях не може бути абсолютним або містити \"..\"");
    }
  }
}

struct SplitName {
  std::string folder;
  std::string remainder;
};

// The version folder lies at depth `level`: each pass takes the text before the first "\" as the
// folder name and splits the rest again, so the components above the version folder only wrap it.
SplitName SplitFullName(const std::string& full_name, int level) {
  Check(level >= 1);
  SplitName split{{}, full_name};
  for (int pass = 0; pass < level; ++pass) {
    size_t cut = split.remainder.find('\\');
    Check(cut != std::string::npos);
    split.folder = split.remainder.substr(0, cut);
    split.remainder = split.remainder.substr(cut + 1);
    Check(!split.folder.empty() && !split.remainder.empty());
  }
  return split;
}

}  // namespace

std::string FolderVersion(std::string_view folder_name) {
  size_t point = folder_name.find('.');
  Check(point != std::string_view::npos);
  size_t start = point;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(folder_name[start - 1])))
    --start;
  // Left to us: without a digit before the first "." no version can be read, and guessing one
  // could skip or rerun a folder, so such a name is refused.
  if (start == point) {
    throw Error("Назва папки \"" + std::string(folder_name) + "\" патча не містить номера версії");
  }
  return std::string(folder_name.substr(start));
}

TcParseArchiv::TcParseArchiv(const ZipReader& zip, IPriorityChecker& checker)
    : zip_(zip), priority_checker_(checker) {}

void TcParseArchiv::Exclude(std::string_view name) {
  excluded_.insert(UpperCase(name));
}

void TcParseArchiv::Parse(VersionFolderList& folders) {
  CheckEntryNames(zip_);
  const int level = priority_checker_.GetLevel();
  const std::string installed = priority_checker_.GetInstalledVersion();
  VersionFolderList found;
  std::map<std::string, size_t> positions;  // folder name -> place in `found`
  for (size_t index = 0; index < zip_.Count(); ++index) {
    const ZipEntry& entry = zip_.Entry(index);
    std::string full_name = UpperCase(entry.folder + entry.file_name);
    if (entry.file_name.empty() && full_name.ends_with('\\'))
      continue;
    if (priority_checker_.IsServiceScript(entry.file_name))
      continue;
    if (excluded_.contains(full_name))
      continue;

    SplitName split = SplitFullName(full_name, level);
    if (CompareVersions(installed, FolderVersion(split.folder)) >= 0)
      continue;
    auto [place, added] = positions.try_emplace(split.folder, found.size());
    if (added) {
      found.emplace_back(
          split.folder, std::make_unique<TcVersionFileContainer>(split.folder, &priority_checker_));
    }
    found[place->second].second->AddFile(split.remainder, index);
  }
  for (auto& folder : found)
    folders.push_back(std::move(folder));
}

}  // namespace korvex
