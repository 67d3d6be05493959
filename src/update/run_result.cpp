/*
 * Turns a run into its JSON result. TRunRecorder stands in front of the inner updater, passes each
 * step on and notes folders, items and the service scripts after them, telling a failure by the
 * growth of the script's error list. Folders lays those notes over the plan, so that planned work
 * without a note reads "not_run". Result adds the outcome, versions, backup and errors, and
 * WriteRunResult writes the document. The notes must be read after Finish, since the last ones get
 * their time and failure only when closed.
 */
#include "update/run_result.h"

#include <nlohmann/json.hpp>

#include <map>
#include <unordered_map>

#include "db/main_data_module.h"
#include "db/ora_script.h"
#include "engine/runner_path.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "shared/console_output.h"
#include "update/patch_executor.h"

namespace korvex {
namespace {

using Json = nlohmann::ordered_json;

// An error entry holds the failed command's output too; the result keeps its start.
constexpr size_t kErrorLimit = 4000;

// Without a script there is nothing to count: the answer is 0 and OraScript() is not asked for.
size_t ErrorCount() {
  db::TdmMain& module = db::dmMain();
  return module.HasOraScript() ? module.OraScript().Errors.size() : 0;
}

// CloseItem passes an earlier count once ErrorCount has grown past it, so a script exists by then.
// An index past the end gives an empty text.
std::string ErrorAt(size_t index) {
  const std::vector<std::string>& errors = db::dmMain().OraScript().Errors;
  return index < errors.size() ? Trim(errors[index].substr(0, kErrorLimit)) : std::string();
}

Json NullOr(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(text);
}

Json ItemJson(const TItemResult& item) {
  Json json = Json::object();
  json["name"] = item.name;
  json["kind"] = item.kind;
  json["status"] = item.status;
  json["seconds"] = item.seconds;
  json["first_error"] = NullOr(item.first_error);
  return json;
}

}  // namespace

// The match is exact: "BFB" gives "blob", and a kind not listed here counts as "script".
std::string ItemKindName(const std::string& executor_kind) {
  static const std::map<std::string, std::string> names = {
      {"SCRIPT", "script"}, {"DLL", "library"}, {"BFB", "blob"}, {"RBZ", "reports"}};
  auto found = names.find(executor_kind);
  return found == names.end() ? "script" : found->second;
}

// Each part is moved into its place, keys in the documented order: braced lists would copy every
// nested array once per level, which a run of many items pays for at its very end.
std::string RunResultJson(const TRunResult& result) {
  Json folders = Json::array();
  for (const TFolderResult& folder : result.folders) {
    Json items = Json::array();
    for (const TItemResult& item : folder.items)
      items.push_back(ItemJson(item));
    Json json = Json::object();
    json["name"] = folder.name;
    json["version"] = folder.version;
    json["status"] = folder.status;
    json["seconds"] = folder.seconds;
    json["items"] = std::move(items);
    folders.push_back(std::move(json));
  }
  Json services = Json::array();
  for (const TItemResult& item : result.service_scripts)
    services.push_back(ItemJson(item));
  Json backup = Json::object();
  backup["taken"] = result.backup_taken;
  backup["restored"] = result.backup_restored;
  backup["path"] = NullOr(result.backup_path);
  // An ordered_json keeps its keys as they are inserted, so the order of these assignments is the
  // order in the file.
  Json document = Json::object();
  document["format"] = 1;
  document["outcome"] = result.outcome;
  document["exit_status"] = result.exit_status;
  document["message"] = NullOr(result.message);
  document["version_before"] = NullOr(result.version_before);
  document["version_after"] = NullOr(result.version_after);
  document["target_version"] = NullOr(result.target_version);
  document["folders"] = std::move(folders);
  document["service_scripts"] = std::move(services);
  document["errors"] = result.errors;
  document["backup"] = std::move(backup);
  document["log"] = NullOr(result.log);
  return document.dump(2) + "\n";
}

// Building, appending and committing all happen inside the try, so a failure in them becomes a
// console line and the caller is not told.
void WriteRunResult(const TRunResult& result, const std::string& file, FileSync sync) {
  try {
    DurableFile output(file, 0644);
    output.File().Append(RunResultJson(result));
    output.Commit(sync);
  } catch (const std::exception& error) {
    // The run's exit status already says what happened; the console says why the file is missing.
    WriteConsoleErrorLine("Не вдалося записати результат виконання до " + file + ": " +
                          error.what());
  }
}

TRunRecorder& TRunRecorder::Install(IConsoleProgressHost& window,
                                    std::unique_ptr<IProgressUpdater> inner) {
  // The reference is taken before ownership goes to the window; it must not be used once the
  // window has dropped the recorder.
  std::unique_ptr<TRunRecorder> recorder(new TRunRecorder(std::move(inner)));
  TRunRecorder& installed = *recorder;
  window.SetProgressOverride(std::move(recorder));
  return installed;
}

void TRunRecorder::Step(TProgressParam param) {
  if (param.Bar == 0) {
    // Both closings write to the last entry of a list, so they precede the push. The item goes
    // first: CloseItem picks its list by open_folder_, which CloseFolder clears, and CloseFolder
    // reads the item's failure.
    CloseItem();
    CloseFolder();
    folders_.push_back({param.Text, 0, false, {}, true});
    // folders_ and items_ grow together: items_[i] holds the items of folders_[i].
    items_.emplace_back();
    folder_start_ = Clock::now();
    folder_errors_ = ErrorCount();
    open_folder_ = true;
  } else if (param.Bar == 1) {
    // The backslash in the test below keeps a folder "1.2" from claiming a step "1.20\a.sql".
    CloseItem();
    // A step outside the open folder is a service script: the folder has ended.
    if (open_folder_ && !StartsWithText(param.Text, folders_.back().name + "\\"))
      CloseFolder();
    std::vector<Noted>& list = open_folder_ ? items_.back() : after_folders_;
    list.push_back({param.Text, 0, false, {}, false});
    item_start_ = Clock::now();
    // Counted after the previous item is closed and before the inner step runs, so errors raised
    // during that step belong to the new item.
    item_errors_ = ErrorCount();
    open_item_ = true;
  }
  inner_->Step(param);
}

bool TRunRecorder::IsStopRequested() {
  bool stop = inner_->IsStopRequested();
  // Once seen, a stop is remembered even if the inner updater later answers false; CloseFolder and
  // Folders depend on it.
  stopped_ = stopped_ || stop;
  return stop;
}

void TRunRecorder::Finish(int value) {
  CloseItem();
  CloseFolder();
  inner_->Finish(value);
}

bool TRunRecorder::Verify() {
  // An inner updater that is no IDataVerifier has nothing to check, which counts as verified.
  auto* verifier = dynamic_cast<IDataVerifier*>(inner_.get());
  return verifier == nullptr || verifier->Verify();
}

void TRunRecorder::CloseItem() {
  if (!open_item_)
    return;
  open_item_ = false;
  Noted& item = open_folder_ ? items_.back().back() : after_folders_.back();
  item.seconds = std::chrono::duration<double>(Clock::now() - item_start_).count();
  // The count at the item's start is also the index of its first new error: with 3 errors before
  // and 5 now, errors 3 and 4 are its own and 3 is kept.
  if (ErrorCount() > item_errors_) {
    item.failed = true;
    item.first_error = ErrorAt(item_errors_);
  }
}

void TRunRecorder::CloseFolder() {
  if (!open_folder_)
    return;
  open_folder_ = false;
  Noted& folder = folders_.back();
  // The time runs until the next folder, the first step outside this one or Finish, so pauses
  // between items are included.
  folder.seconds = std::chrono::duration<double>(Clock::now() - folder_start_).count();
  for (const Noted& item : items_.back())
    folder.failed = folder.failed || item.failed;
  // An error outside every item (an item that could not be read, a signal between two items)
  // fails the folder as well: its work was rolled back. A stop's own note does not.
  if (!stopped_ && ErrorCount() > folder_errors_)
    folder.failed = true;
}

// Answers one result per planned folder, in plan order, and appends the noted service scripts to
// `service_scripts`.
std::vector<TFolderResult> TRunRecorder::Folders(const TRunPlan& plan,
                                                 std::vector<TItemResult>& service_scripts) const {
  std::vector<TFolderResult> results;
  for (const TPlanFolder& folder : plan.folders) {
    TFolderResult result{folder.name, folder.version, "not_run", 0, {}};
    const std::vector<Noted>* noted_items = nullptr;
    // The search does not end at a match: should a name be noted twice, the later note wins.
    for (size_t i = 0; i < folders_.size(); ++i) {
      if (!SameText(folders_[i].name, folder.name))
        continue;
      const bool last = i + 1 == folders_.size();
      // A failure outranks a stop, and a stop marks just the last folder begun. With A, B and C
      // planned and a stop during B, the answers are "succeeded", "stopped" and "not_run", if
      // nothing failed.
      result.status = folders_[i].failed ? "failed" : stopped_ && last ? "stopped" : "succeeded";
      result.seconds = folders_[i].seconds;
      noted_items = &items_[i];
    }
    // Looked up by name, not searched: a folder of 10,000 items would cost 10^8 comparisons.
    std::unordered_map<std::string, const Noted*> by_name;
    if (noted_items != nullptr) {
      // Both sides are looked up in upper case, so case does not matter; of two notes with one
      // name the later stays.
      for (const Noted& noted : *noted_items)
        by_name[UpperCase(noted.name)] = &noted;
    }
    for (const TPlanGroup& group : folder.groups) {
      for (const TPlanItem& item : group.items) {
        TItemResult item_result{item.name, ItemKindName(item.kind), "not_run", 0, {}};
        if (auto found = by_name.find(UpperCase(item.name)); found != by_name.end()) {
          const Noted& noted = *found->second;
          item_result.status = noted.failed ? "failed" : "succeeded";
          item_result.seconds = noted.seconds;
          item_result.first_error = noted.first_error;
        }
        result.items.push_back(std::move(item_result));
      }
    }
    results.push_back(std::move(result));
  }
  for (const Noted& noted : after_folders_) {
    service_scripts.push_back({noted.name, "script", noted.failed ? "failed" : "succeeded",
                               noted.seconds, noted.first_error});
  }
  return results;
}

}  // namespace korvex

namespace korvex {

TRunResult TfrmPatchExecutor::Result(const TRunRecorder& recorder) {
  TRunResult result;
  result.backup_taken = backup_taken_;
  result.backup_restored = backup_restored_;
  if (backup_taken_)
    result.backup_path = backup_helper_->ArchiveFileName();
  if (runner_ != nullptr) {
    result.version_before = runner_->InstalledVersion;
    result.target_version = runner_->TargetVersion();
    // The folders come before the version query: should that throw, they are kept and
    // version_after stays unset.
    try {
      result.folders = recorder.Folders(runner_->Plan(), result.service_scripts);
      result.version_after = runner_->CurrentVersion();
    } catch (const std::exception&) {
      // A listing that failed is in the errors already; a broken session leaves the version open.
    }
  }
  // Having nothing to do is tested first, so it succeeds even though execution never started.
  if (std::string nothing_to_do = NothingToDo(); !nothing_to_do.empty()) {
    result.outcome = "succeeded";
    result.message = nothing_to_do;
  } else if (!execute_started_ || refused_) {
    result.outcome = "refused";
  } else {
    result.outcome = HasErrors() ? "failed" : "succeeded";
  }
  if (result.outcome == "refused") {
    // The first reason present wins: the refusal, then the connection error, then the runner's
    // last message.
    result.message = !refusal_.empty()            ? refusal_
                     : !connection_error_.empty() ? connection_error_
                     : runner_ != nullptr         ? runner_->LastMessage()
                                                  : std::string();
  }
  if (db::dmMain().HasOraScript()) {
    for (const std::string& error : db::dmMain().OraScript().Errors)
      result.errors.push_back(Trim(error.substr(0, kErrorLimit)));
  }
  if (!step_error_.empty())
    result.errors.push_back(step_error_);
  // The message is set above only for success or refusal, so this gives a refused run without
  // errors its reason as the one entry.
  if (result.outcome != "succeeded" && !result.message.empty() && result.errors.empty())
    result.errors.push_back(result.message);
  return result;
}

}  // namespace korvex
