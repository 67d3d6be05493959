// The machine-readable result of an -execute run, written beside the run log archive LOG as
// LOG + ".json" on every path of the command: the outcome, the versions before and after, each
// version folder and item with its status, time and first error, the service scripts, the error
// list, the backup and the log archive's path. The shape is documented in the README.
//
// TRunRecorder sits in front of the console's progress sink and notes every folder and item step
// with its time and whether the shared script component's error list grew meanwhile.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_interfaces.h"
#include "engine/run_plan.h"
#include "platform/file_io.h"
#include "update/cmd_progress_updater.h"

namespace korvex {

struct TItemResult {
  std::string name;
  std::string kind;    // script, library, blob, reports
  std::string status;  // succeeded, failed, not_run
  double seconds = 0;
  std::string first_error;
};

struct TFolderResult {
  std::string name;
  std::string version;
  std::string status;  // succeeded, failed, stopped, not_run
  double seconds = 0;
  std::vector<TItemResult> items;
};

struct TRunResult {
  std::string outcome;  // succeeded, failed, refused
  int exit_status = 0;
  std::string message;
  std::string version_before;
  std::string version_after;
  std::string target_version;
  std::vector<TFolderResult> folders;
  std::vector<TItemResult> service_scripts;
  std::vector<std::string> errors;
  bool backup_taken = false;
  bool backup_restored = false;
  std::string backup_path;
  std::string log;
};

std::string RunResultJson(const TRunResult& result);
// Writes the JSON under a temporary name and renames it into place, committed with `sync`. Never
// raises: a result that cannot be written must not change the run's own exit status; the failure
// is named on stderr.
void WriteRunResult(const TRunResult& result, const std::string& file,
                    FileSync sync = FileSync::Durable);

// The kind of an item as the result and the plan name it ("script" for SCRIPT).
std::string ItemKindName(const std::string& executor_kind);

class TRunRecorder : public IProgressUpdater, public IDataVerifier {
 public:
  // Puts a recorder in front of `inner` as the window's progress override; the window owns both.
  static TRunRecorder& Install(IConsoleProgressHost& window,
                               std::unique_ptr<IProgressUpdater> inner);

  void Start(TProgressParam param) override { inner_->Start(param); }
  void Step(TProgressParam param) override;
  void ShowStatus(const std::string& text) override { inner_->ShowStatus(text); }
  bool IsStopRequested() override;
  bool MayStopAfter(const TProgressParam& step) override { return inner_->MayStopAfter(step); }
  void Finish(int value) override;
  void SaveLog(const std::string& name, const std::string& text) override {
    inner_->SaveLog(name, text);
  }
  void SaveLogPieces(const std::string& name, const LogPieces& pieces) override {
    inner_->SaveLogPieces(name, pieces);
  }
  void SaveLogEntries(const std::string& name, std::vector<std::string> entries) override {
    inner_->SaveLogEntries(name, std::move(entries));
  }
  bool Verify() override;

  // The folders of `plan` with what the run did to each; folders and items never reached are
  // not_run. Service scripts go to `service_scripts`.
  std::vector<TFolderResult> Folders(const TRunPlan& plan,
                                     std::vector<TItemResult>& service_scripts) const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Noted {
    std::string name;
    double seconds = 0;
    bool failed = false;
    std::string first_error;
    bool is_folder = false;
  };

  explicit TRunRecorder(std::unique_ptr<IProgressUpdater> inner) : inner_(std::move(inner)) {}
  void CloseItem();
  void CloseFolder();

  std::unique_ptr<IProgressUpdater> inner_;
  std::vector<Noted> folders_;
  std::vector<std::vector<Noted>> items_;  // per folder; service scripts after the last folder
  std::vector<Noted> after_folders_;
  bool open_item_ = false;
  bool open_folder_ = false;
  bool stopped_ = false;
  Clock::time_point item_start_;
  Clock::time_point folder_start_;
  size_t item_errors_ = 0;
  size_t folder_errors_ = 0;
};

}  // namespace korvex
