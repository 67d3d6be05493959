// Turns the directory of a patch archive into version folders: each top-level folder newer than the
// installed version becomes a TcVersionFileContainer holding its items by group. The description
// entry is excluded by name, service-script names and folder entries are skipped, and any other
// top-level file is refused. Not thread-safe.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/priority_checker.h"
#include "package/version_file_container.h"
#include "package/zip_archive.h"

namespace korvex {

// Version folder names (upper case) with their containers, in order of first appearance.
using VersionFolderList =
    std::vector<std::pair<std::string, std::unique_ptr<TcVersionFileContainer>>>;

// The version a folder name carries: from the decimal digits standing directly before its first
// "." to the end (UPD1.0.0.5 gives 1.0.0.5, UPD_1.0 gives 1.0). Assertion failure for a name
// without "."; Error for a name with no digit right before its first ".", which has no version.
std::string FolderVersion(std::string_view folder_name);

class TcParseArchiv {
 public:
  // Both must outlive the parser; the checker is the patch algorithm, which owns the parser.
  TcParseArchiv(const ZipReader& zip, IPriorityChecker& checker);

  // Skips the entry with this full name (folder part and file name, letter case ignored).
  void Exclude(std::string_view name);
  // Appends the folders newer than the installed version to `folders`, which owns the containers
  // from then on. Before anything is listed, an entry whose name is absolute or has a ".."
  // component is refused with an Error naming it. Layout errors raise Assertion failure (or the
  // duplicate-file message), and nothing is appended then.
  void Parse(VersionFolderList& folders);

 private:
  const ZipReader& zip_;
  IPriorityChecker& priority_checker_;
  std::set<std::string> excluded_;  // upper case
};

}  // namespace korvex
