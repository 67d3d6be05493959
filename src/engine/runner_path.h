// The patch runner: opens the patch archive with its password, reads the description's runner keys,
// checks the preconditions (connection, target user, installed version against the patch's range,
// for module patches the main program's version), checks that no other session of the target user
// is open, and has the algorithm made and executed. Reasons why a patch cannot be installed are
// collected in ConditionMessages; the last one is what the window shows.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_interfaces.h"
#include "package/file_mask.h"

namespace korvex {

class ZipReader;

class TcRunnerPath : public IParamStructSource {
 public:
  // Opens the archive `archive_name` itself (the runner owns its reader) with the password derived
  // from `password`, and reads the description. Every failure raises; no runner results.
  TcRunnerPath(IProgressUpdater* progress, IParamServerConnection* connection,
               const std::string& password, const std::string& archive_name);
  ~TcRunnerPath() override;

  bool CheckConditions();
  // Takes the installer lock of the database for the rest of the session. False when another
  // installer holds it; the refusal, naming the holder, becomes the last condition message.
  bool TakeInstallerLock();
  bool CheckSingleSession();
  // The sessions of the target user that count for CheckSingleSession, this one included.
  long long CountSessions();
  // The installer holding the installer lock ("процес сервера БД 123, адреса ..., з'єднання від
  // ..."), empty when none does or the engine has no such lock.
  std::string InstallerLockHolder();
  void Run();
  // What Run would do, listed without running anything.
  TRunPlan Plan();
  bool HasErrors();
  std::string LastMessage() const;
  std::string TargetVersion() const { return RangeEnd; }
  // Whether CheckConditions read an installed version that already is the target or newer: the
  // patch has nothing left to do.
  bool IsTargetInstalled() const;
  std::string CurrentVersion();
  int FillParamStruct(const std::set<int>& fields, TParamStruct& out) override;

  // The patch archive, as the window lists it for the free-space check.
  ZipReader& Archive() { return *zip_; }

  // The description's keys (public for the condition checkers).
  std::string ProgramName;
  int UpdateMode = 2;
  std::string TargetUser;
  std::string RangeBegin;
  std::string RangeEnd;
  std::string VersionParamName;
  std::string ModuleName;
  std::string MainModuleVersions;
  std::string IniFileName;
  std::string InstalledVersion;
  std::vector<std::string> ConditionMessages;

 private:
  IAlgorithmExecutor& Algorithm();
  void ReadIniFile();
  void ReadKeys();
  std::string ReadValue(std::initializer_list<const char*> path);
  // A range bound; raises the version-format message unless it matches the version mask.
  std::string ReadVersion(std::initializer_list<const char*> path);

  std::unique_ptr<ZipReader> zip_;
  std::unique_ptr<pugi::xml_document> description_;
  std::unique_ptr<IAlgorithmExecutor> algorithm_;
  std::unique_ptr<IVersionConditionChecker> checker_;
  TMask version_mask_;
  bool holds_lock_ = false;
  IParamServerConnection* server_connection_;
  IProgressUpdater* progress_;
};

// The index of the patch description in the archive: the first entry whose extension is ".ini";
// none when the archive has no such entry.
std::optional<size_t> FindDescriptionEntry(const ZipReader& zip);
// The description's text: the entry's bytes up to the first zero byte.
std::string DescriptionText(const ZipReader& zip, size_t index);
// The trimmed text of the element reached from the document element through `path`; empty when
// an element of the path is missing.
std::string DescriptionValue(const pugi::xml_document& document,
                             std::initializer_list<const char*> path);

// "[0-99].[0-99].[0-99].[0-99]": each of the four parts a single digit.
inline constexpr const char* kVersionMask = "[0-99].[0-99].[0-99].[0-99]";

}  // namespace korvex
