// The patch algorithm: reads the group priorities from the description's ALGORITHM element, has the
// archive listed into version folders newer than the installed version, walks the folders in name
// order, their groups in priority order and each group's items in name order, hands every item to
// the executor of its kind, records the version rows around each folder, and at the end commits or
// rolls back, runs the built-in service scripts and hands its logs to the progress interface.
// Item failures do not stop the walk; any error withholds the final version.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine_interfaces.h"
#include "engine/executors.h"
#include "engine/item_read_ahead.h"
#include "engine/service_scripts.h"
#include "package/file_mask.h"
#include "package/parse_archive.h"
#include "package/priority_checker.h"

namespace korvex {

class TcParseArchiv;
class TcVersionFileContainer;

// The group priorities of a description's ALGORITHM element: one entry per element that holds
// text, its path made of "\" and the element names below ALGORITHM ("\VER_DIR\REPORTS"), in
// document order; and the folder mask of the last VER_DIR element, which gives the entry \VER_DIR
// to every group matching it.
class TAlgorithmPriorities {
 public:
  // Reads the ALGORITHM child of the document element; missing or empty, it gives no entries.
  // Raises the repeated-path and priority-format messages, and Assertion failure for a VER_DIR
  // without "MASK", for content that gives no entry, or for a path outside \VER_DIR.
  void Read(const pugi::xml_document& document);
  // 0 without entries; the group's own entry; the \VER_DIR entry (or 0) for a group matching the
  // mask; otherwise raises the message that the group is not in the description.
  int GetPriority(const std::string& group) const;
  const std::vector<std::pair<std::string, int>>& Entries() const { return entries_; }

 private:
  // `depth` counts from 1 for the children of ALGORITHM; past 100 levels the read is refused.
  void Walk(pugi::xml_node node, const std::string& path, int depth);
  void Add(const std::string& path, const std::string& text);
  const std::pair<std::string, int>* Find(const std::string& path) const;

  std::vector<std::pair<std::string, int>> entries_;
  std::optional<TMask> folder_mask_;
};

// The setting in which a run records the installed version of a product (or module):
// "PROGRAM_VERSION_" + its name in upper case.
std::string ProgramVersionSetting(std::string_view product_name);

class TcAlgorithmPatch : public IAlgorithmExecutor, public IPriorityChecker {
 public:
  // Every field of `params` and the progress interface must be present ("Assertion failure").
  TcAlgorithmPatch(const TParamStruct& params, IProgressUpdater* progress);
  ~TcAlgorithmPatch() override;

  // IAlgorithmExecutor
  void Execute() override;
  bool HasErrors() override;
  TRunPlan Plan() override;

  // IPriorityChecker
  int GetPriority(const std::string& group) override;
  int GetLevel() override { return 1; }
  bool IsServiceScript(const std::string& file_name) override;
  std::string GetInstalledVersion() override { return InstalledVersion; }

  const std::string& ErrorText() const { return error_text_; }
  // How long the run waited for its items to be read from the archive: what reading ahead saves
  // shows here.
  std::chrono::steady_clock::duration ItemReadTime() const { return item_read_time_; }
  // How many bytes of the items after the running one a run may hold read ahead in memory
  // (16 MB unless set); 0 reads into memory only at each item's turn.
  void SetMemoryAhead(uint64_t bytes);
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

  // The version folders newer than the installed version, in run order; listed once.
  VersionFolderList& ListFolders();
  void RunMainPhase(int& last_folder);
  void RunFinalPhase(int last_folder);
  void RunFolder(TcVersionFileContainer& folder);
  void RunItem(const std::string& item_name, size_t entry_index, int position);
  // How many items from `first` on go to the script executor together (RunSmallScripts).
  size_t SmallScripts(const FileList& files, size_t first) const;
  // The version records' blocks that go with a run of small scripts, and what became of the
  // installed one.
  struct ScriptRecords {
    std::optional<std::string> started;    // runs before them
    std::optional<std::string> installed;  // runs after them
    // Set when the installed record ran to its end: whether every command of it succeeded.
    std::optional<bool> recorded;
  };
  // Runs them between the records' blocks; false when a stop request came before one of them.
  bool RunSmallScripts(const FileList& files, size_t first, size_t count, ScriptRecords& records);
  // Unpacks an item into the stream's content (taken from the read-ahead when it has it).
  void Unpack(size_t entry_index, ItemStream& data);
  // The items in run order, up to the first one that ends the run.
  std::vector<TItemReadAhead::Request> ItemsInTurn(const VersionFolderList& folders) const;
  // Starts reading those ahead, when the archive is a file and there are several.
  void StartReadAhead(const VersionFolderList& folders);
  // Whether an item of `kind` goes to its executor as a file unpacked beside the archive.
  bool TakesItemAsFile(const std::string& kind) const;
  // The executor key for an item kind: the kind itself when an executor has it, else SCRIPT.
  std::string ExecutorKind(const std::string& kind) const;
  // Makes the executor of `kind` (SCRIPT for a kind without one) current; answers its stream.
  ItemStream& SelectExecutor(const std::string& kind);
  // Answers whether every command of `text` succeeded.
  bool RunStatement(const std::string& caption, const std::string& text);
  // The block that records a version folder as started.
  std::string FolderStartedBlock(const std::string& version);
  // The block that records a version as installed.
  std::string VersionInstalledBlock(const std::string& version);
  // Answers whether the version was recorded and committed.
  bool RecordVersionInstalled(const std::string& version);
  void RunServiceScripts();
  // Asks the progress object until it answers true once; from then on the run stays stopped.
  bool StopRequested();
  void SetErrorText(const std::string& text);

  std::string error_text_;
  std::chrono::steady_clock::duration item_read_time_{};
  std::string program_version_id_;
  std::string update_version_id_;
  // Implementation state (priorities, mask, parser, executors, streams, folders, service scripts)
  // is the implementer's; keep it private here.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvex
