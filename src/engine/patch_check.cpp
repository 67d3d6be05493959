/*
 * Checks a patch's description and the names of its top-level folders, and collects the faults as
 * text instead of stopping at the first. Control goes from the description to its keys, then to
 * the version range, and last to the folders, which are compared with the range found before. A
 * description that is absent, empty or unparsable leaves the range open, so the folders are still
 * checked for a version and an item. The database engine is checked by a separate function that
 * adds to the caller's findings.
 */
#include "engine/patch_check.h"

#include <cstdint>
#include <map>
#include <memory>

#include "db/engines.h"
#include "engine/algorithm_patch.h"
#include "engine/method.h"
#include "engine/runner_path.h"
#include "package/file_mask.h"
#include "package/parse_archive.h"
#include "package/xml_document.h"
#include "package/zip_archive.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/versions.h"

namespace korvex {
namespace {

class ArchiveCheck {
 public:
  ArchiveCheck(const ZipReader& zip, PatchFindings& findings) : zip_(zip), findings_(findings) {}

  void Run() {
    std::optional<size_t> index = FindDescriptionEntry(zip_);
    if (!index) {
      Fail(
          "no description: the patch needs a file with the extension .ini (an XML document) at "
          "its top");
    } else {
      name_ = zip_.Entry(*index).name;
      ReadDescription(DescriptionText(zip_, *index));
    }
    CheckFolders();
  }

 private:
  void Fail(const std::string& text) { findings_.errors.push_back(text); }
  void FailKey(const std::string& key, const std::string& text) {
    Fail(name_ + ": " + key + " " + text);
  }

  void ReadDescription(const std::string& text) {
    if (text.empty()) {
      Fail("the description " + name_ + " is empty");
      return;
    }
    try {
      document_ = LoadXmlDocument(text);
    } catch (const Error& error) {
      Fail("the description " + name_ + " does not parse: " + Trim(error.what()));
      return;
    }
    CheckKeys();
  }

  // Needs document_, which is null until LoadXmlDocument succeeds; ReadDescription therefore
  // returns early on a failure and calls CheckKeys only after a successful load.
  std::string Value(std::initializer_list<const char*> path) const {
    return DescriptionValue(*document_, path);
  }

  void CheckKeys() {
    const std::string program = Value({"PROGRAM_NAME"});
    if (!IsProjectCode(program)) {
      FailKey("PROGRAM_NAME", "\"" + program + "\" is no product code (ORVA, MEQ, ZYD, XWK, JUV)");
    }
    const std::string type = Value({"TYPE"});
    int32_t mode = 0;
    try {
      mode = ParseInt32(type);
    } catch (const Error&) {
      // Text that is no number becomes a mode that is neither 2 nor 3, so the check below reports
      // it with the same message as a wrong number.
      mode = -1;
    }
    if (mode != 2 && mode != 3) {
      FailKey("TYPE", "\"" + type + "\" is neither 3 (a patch of the product) nor 2 (of a module)");
    }
    std::string product = program;
    if (mode == 2) {
      product = Value({"MODULE"});
      if (product.empty())
        FailKey("MODULE", "is empty: a module patch (TYPE 2) names its module");
    }
    CheckRange();
    const std::string setting = Value({"PROG_VER_PARAM_NAME"});
    const std::string recorded = ProgramVersionSetting(product);
    // With TYPE 2 the product is the module, otherwise the program code. An empty one was reported
    // above, so the comparison is skipped and does not add a second finding for the same cause.
    if (!product.empty() && !SameText(setting, recorded)) {
      FailKey("PROG_VER_PARAM_NAME",
              "\"" + setting + "\" is not the setting the run records the version in: \"" +
                  recorded + "\"");
    }
  }

  void CheckRange() {
    const TMask mask(kVersionMask);
    begin_ = RangeBound("VERSION/RANGE/BEGIN", Value({"VERSION", "RANGE", "BEGIN"}), mask);
    end_ = RangeBound("VERSION/RANGE/END", Value({"VERSION", "RANGE", "END"}), mask);
    if (!begin_.empty() && !end_.empty() && CompareVersions(begin_, end_) >= 0) {
      FailKey("VERSION/RANGE", begin_ + " to " + end_ + " is empty: END must be above BEGIN");
    }
  }

  // The bound when it is a version the installer accepts; empty (and a finding) otherwise.
  std::string RangeBound(const char* key, const std::string& value, const TMask& mask) {
    if (mask.Matches(value))
      return value;
    FailKey(key, "\"" + value + "\" is no version of four one-digit parts such as 1.0.0.5");
    return {};
  }

  // Every top-level folder is a version folder: its name must give a version inside the range,
  // and one of them must hold an item.
  void CheckFolders() {
    std::map<std::string, bool> folders;  // name, holds an item
    for (const ZipEntry& entry : zip_.Entries()) {
      size_t slash = entry.name.find('/');
      if (slash == std::string::npos)
        continue;
      // The first entry of a folder creates its flag as false. An entry with an empty file_name
      // still registers the folder, so its name is checked, but does not count as an item.
      bool& has_item = folders[entry.name.substr(0, slash)];
      has_item = has_item || !entry.file_name.empty();
    }
    bool any_item = false;
    for (const auto& [folder, has_item] : folders) {
      any_item = any_item || has_item;
      CheckFolderVersion(folder);
    }
    if (!any_item)
      Fail("the patch is empty: no version folder holds an item");
  }

  void CheckFolderVersion(const std::string& folder) {
    std::string version;
    try {
      version = FolderVersion(folder);
    } catch (const Error&) {
    }
    // Covers both a throw from FolderVersion, which leaves version empty, and a result that breaks
    // off after a dot.
    if (version.empty() || version.back() == '.') {
      Fail("the version folder " + folder +
           " gives no version: its name must end in one, such as UPD1.0.0.5");
      return;
    }
    // A bound that is empty is skipped, so one bad key does not add a finding for each folder.
    if (!begin_.empty() && CompareVersions(version, begin_) <= 0) {
      Fail("the version folder " + folder + " is at or below VERSION/RANGE/BEGIN " + begin_ +
           " of " + name_ + ": it would never run");
    } else if (!end_.empty() && CompareVersions(version, end_) > 0) {
      Fail("the version folder " + folder + " is above VERSION/RANGE/END " + end_ + " of " + name_);
    }
  }

  const ZipReader& zip_;
  PatchFindings& findings_;
  std::string name_;
  std::unique_ptr<pugi::xml_document> document_;
  std::string begin_;
  std::string end_;
};

}  // namespace

PatchFindings CheckPatchArchive(const ZipReader& zip) {
  PatchFindings findings;
  ArchiveCheck(zip, findings).Run();
  return findings;
}

void CheckDatabaseEngine(const std::optional<std::string>& engine, PatchFindings& findings) {
  // Only an absent parameter is a warning; one that is present with an empty value goes on to the
  // comparison and becomes an error.
  if (!engine) {
    findings.warnings.push_back(
        "DatabaseEngine of the [Form] section is missing: the installer then takes \"oracle\" "
        "and needs an Oracle client on the server; write DatabaseEngine = postgresql for a "
        "PostgreSQL product database");
  } else if (!SameText(*engine, db::kPostgresEngine) && !SameText(*engine, db::kOracleEngine)) {
    findings.errors.push_back("DatabaseEngine of the [Form] section is \"" + *engine +
                              "\": expected \"postgresql\" or \"oracle\"");
  }
}

}  // namespace korvex
