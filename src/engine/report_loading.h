// The report archive loader. A report archive (a ZIP) holds reports of the product's report
// designer: "Info.txt" names them (its section names are the reports' ids), and a folder per
// report holds its records, each a folder with "Main.txt" (one "FIELD=value" line per field) and a
// "FIELD.txt" file per LOB field and per string field longer than 400 characters. Entry names are
// matched without regard to letter case; "/" and "\" both separate folders.
//
// TReportLoading writes every report of an archive into the product's report tables through the
// datasets of TdmSaveLoad, replacing each report as a whole. Nothing commits here: the work stays
// in the main session's transaction for the run to commit with its version folder or roll back.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/cached_dataset.h"

namespace korvex {

class IShowProgress;
class ZipReader;

// The datasets and statements of one load, on one session, over the report tables as its logon
// resolved them.
class TdmSaveLoad {
 public:
  TdmSaveLoad(db::Session& session, const db::ReportTables& tables);

  db::TOracleDataSetEx odsLoadMenu;
  db::TOracleDataSetEx odsLoadFolder;
  db::TOracleDataSetEx odsLoadDFM;
  db::TOracleDataSetEx odsLoadReport;
  db::TOracleDataSetEx odsLoadPipeline;
  db::TOracleDataSetEx odsLoadVariables;
  db::TOracleDataSetEx odsLoadLinks;
  db::TOracleDataSetEx odsLoadQueryVariable;
  db::TOracleDataSetEx odsLoadReportAccess;
  db::TOracleDataSetEx odsLoadFolderAccess;

  // oqryDelOldReport: removes a report as a whole.
  void DelOldReport(const std::string& dfm_id);
  // oqryAfterLoadReport.
  void AfterLoadReport();
  // odsGetReportFromPipeline: the report of a pipeline, null when there is none.
  std::optional<std::string> GetReportFromPipeline(const std::optional<std::string>& pipeline_id);

 private:
  db::Session& session_;
  db::ReportTables tables_;
};

class TReportLoading {
 public:
  // Reads the archive in `data` (the caller's; null is an AssertionError). Errors for a damaged
  // archive and for an entry name that would leave its folder (absolute, or with "..").
  // `name` (the item it came from) names the archive in the messages of a damaged or unreadable
  // archive. `progress`, when given, shows the reports' progress and may ask to stop.
  explicit TReportLoading(const std::string* data, std::string name = {},
                          IShowProgress* progress = nullptr);
  ~TReportLoading();
  TReportLoading(const TReportLoading&) = delete;
  TReportLoading& operator=(const TReportLoading&) = delete;

  // Loads every report on the main session, without committing. Adds "Експортовано N звіти\r\n"
  // (N reports processed) or, when stopped, "Звіти не експортовано\r\n" to `result`; answers true
  // when the reports were not loaded (stopped). A failed apply is shown, rolls the session's
  // transaction back and loading goes on (see SaveFailures); any other error ends the load.
  bool Load(std::vector<std::string>& result);
  // The texts of the applies that failed during the last Load.
  const std::vector<std::string>& SaveFailures() const { return save_failures_; }

 private:
  std::optional<size_t> FindEntry(const std::string& path) const;
  std::string EntryText(size_t index) const;
  std::vector<std::string> ReportIds() const;
  // The names of the record folders in R's kind folder K, in path order.
  std::vector<std::string> ChildFolders(const std::string& report, std::string_view kind) const;
  // Fills the dataset's row keyed `key` (found in upper case, else new) from the record folder;
  // false, with nothing changed, when its "Main.txt" holds no lines.
  bool LoadRecord(db::TOracleDataSetEx& dataset, const std::string& folder, bool post,
                  const std::string& key, std::string_view key_field);
  void FillFields(db::TOracleDataSetEx& dataset, const std::string& folder,
                  const std::vector<std::string>& lines);
  // What the load keeps of one report between its steps.
  struct ReportState {
    std::string id;
    std::string folder;  // the folder it brought, if any
    std::string short_title;
  };
  void LoadMenusAndFolders(TdmSaveLoad& dm, std::vector<ReportState>& reports);
  void LoadForm(TdmSaveLoad& dm, ReportState& state);
  void LoadVariablesAndAccess(TdmSaveLoad& dm, const ReportState& state);
  void LinkToFolder(db::TOracleDataSetEx& links, const ReportState& state);
  void ShowStep(size_t step, const std::vector<ReportState>& reports);
  void Apply(const std::vector<db::TOracleDataSetEx*>& datasets);
  bool StopRequested() const;

  std::unique_ptr<ZipReader> zip_;
  IShowProgress* progress_;
  std::map<std::string, size_t> entries_;  // lower-case path with "\" separators -> index
  std::vector<std::string> folder_paths_;  // sorted, each ending with "\"
  std::vector<std::string> save_failures_;
};

}  // namespace korvex
