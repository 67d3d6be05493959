// The patch algorithm: reads the group priorities from the description's ALGORITHM element, has the
// archive listed into version folders newer than the installed version, walks the folders in name
// order, their groups in priority order and each group's items in name order, hands every item to
// the executor of its kind, records the version rows around each folder, and at the end commits or
// rolls back, runs the built-in service scripts and hands its logs to the progress interface.
// Item failures do not stop the walk; any error withholds the final version.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_interfaces.h"
#include "engine/executors.h"
#include "engine/service_scripts.h"
#include "package/file_mask.h"
#include "package/priority_checker.h"

namespace korvex {

class TcParseArchiv;
class TcVersionFileContainer;

class TcAlgorithmPatch : public IAlgorithmExecutor, public IPriorityChecker {
 public:
  // Every field of `params` and the progress interface must be present ("Assertion failure").
  TcAlgorithmPatch(const TParamStruct& params, IProgressUpdater* progress);
  ~TcAlgorithmPatch() override;

  // IAlgorithmExecutor
  void Execute() override;
  bool HasErrors() override;

  // IPriorityChecker
  int GetPriority(const std::string& group) override;
  int GetLevel() override { return 1; }
  bool IsServiceScript(const std::string& file_name) override;
  std::string GetInstalledVersion() override { return InstalledVersion; }

  const std::string& ErrorText() const { return error_text_; }
  const std::string& ProgramVersionId() const { return program_version_id_; }
  const std::string& UpdateVersionId() const { return update_version_id_; }

 private:
  const pugi::xml_document* Document;
  ZipReader* Zip;
  std::string InstalledVersion;
  std::string IniFileName;
  std::string ProductName;
  std::string FinalVersion;
  IProgressUpdater* Progress;

  std::string error_text_;
  std::string program_version_id_;
  std::string update_version_id_;
  // Implementation state (priorities, mask, parser, executors, streams, folders, service scripts)
  // is the implementer's; keep it private here.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvex
