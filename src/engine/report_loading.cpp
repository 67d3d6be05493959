/*
 * Loads an archive of reports into the database's report tables. The constructor indexes the
 * archive by lower-case path, and Load then works in passes: the menus and folders of all reports,
 * next each report's form, reports and pipelines, and last its variables, links and access rows. A
 * record is an archive folder whose Main.txt and field files fill one dataset row, and rows are
 * saved when their datasets are applied. A ReportState per report carries the folder and title
 * from the earlier passes to the last one. Failed saves are collected instead of thrown, so the
 * caller must read them after Load.
 */
#include "engine/report_loading.h"

#include <algorithm>
#include <random>
#include <utility>

#include "db/main_data_module.h"
#include "package/zip_archive.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/text.h"
#include "shared/interfaces.h"

namespace korvex {
namespace {

constexpr const char* kInfoFile = "Info.txt";
constexpr const char* kMainFile = "Main.txt";
constexpr const char* kFieldFileExtension = ".txt";
// String fields longer than this keep their whole text in a file of their own.
constexpr int kLongStringSize = 400;
// A remembered folder id is cut to what rm_folder's key holds.
constexpr size_t kFolderIdLength = 12;
constexpr size_t kAccessIdLength = 12;

db::TOracleDataSetEx DataSet(db::Session& session, const db::ReportTables& tables, const char* name,
                             db::ReportDataSet dataset) {
  return db::TOracleDataSetEx(session, name,
                              db::ReportDataSetStatements(session.GetDialect(), dataset, tables));
}

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, size_t count) {
  size_t at = 0;
  for (size_t characters = 0; at < text.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a character, so just the others are counted and the cut
    // does not split one. For "їжа" and a count of 2 the lead bytes are at 0, 2 and 4; the third
    // stops the loop and the first 4 bytes are returned.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && characters++ == count)
      break;
  }
  return text.substr(0, at);
}

// A new id of digits and upper-case Latin letters.
std::string RandomId(size_t length) {
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string id;
  for (size_t i = 0; i < length; ++i)
    id += kAlphabet[pick(generator)];
  return id;
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines = Split(text, '\n');
  for (std::string& line : lines) {
    if (line.ends_with('\r'))
      line.pop_back();
  }
  return lines;
}

bool HoldsLines(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const auto& line) { return !line.empty(); });
}

// The value of `name` in "name=value" lines (the first such line); empty when absent.
std::string ValueOf(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos && SameText(std::string_view(line).substr(0, equals), name))
      return line.substr(equals + 1);
  }
  return {};
}

// The part of "report_pipeline" after the first "_" (all of it without one).
std::optional<std::string> PipelineIdOf(const std::optional<std::string>& key) {
  if (!key)
    return std::nullopt;
  // "R10_P7" gives "P7", "R10_P_7" gives "P_7", and "P7" stays whole.
  const size_t underscore = key->find('_');
  return underscore == std::string::npos ? *key : key->substr(underscore + 1);
}

}  // namespace

TdmSaveLoad::TdmSaveLoad(db::Session& session, const db::ReportTables& tables)
    : odsLoadMenu(DataSet(session, tables, "odsLoadMenu", db::ReportDataSet::Menu)),
      odsLoadFolder(DataSet(session, tables, "odsLoadFolder", db::ReportDataSet::Folder)),
      odsLoadDFM(DataSet(session, tables, "odsLoadDFM", db::ReportDataSet::Form)),
      odsLoadReport(DataSet(session, tables, "odsLoadReport", db::ReportDataSet::Report)),
      odsLoadPipeline(DataSet(session, tables, "odsLoadPipeline", db::ReportDataSet::Pipeline)),
      odsLoadVariables(DataSet(session, tables, "odsLoadVariables", db::ReportDataSet::Variables)),
      odsLoadLinks(DataSet(session, tables, "odsLoadLinks", db::ReportDataSet::Links)),
      odsLoadQueryVariable(
          DataSet(session, tables, "odsLoadQueryVariable", db::ReportDataSet::QueryVariable)),
      odsLoadReportAccess(
          DataSet(session, tables, "odsLoadReportAccess", db::ReportDataSet::ReportAccess)),
      odsLoadFolderAccess(
          DataSet(session, tables, "odsLoadFolderAccess", db::ReportDataSet::FolderAccess)),
      session_(session),
      tables_(tables) {}

void TdmSaveLoad::DelOldReport(const std::string& dfm_id) {
  db::Variables variables;
  variables.Set("i_dfm_id", dfm_id);
  session_.Execute(session_.GetDialect().PackageCallStatement(db::ReportDeleteCall()), &variables);
}

void TdmSaveLoad::AfterLoadReport() {
  session_.Execute(session_.GetDialect().PackageCallStatement(db::ReportAfterLoadCall()));
}

// Asks the database, not the loaded datasets, so it relies on pipelines that LoadForm has already
// applied. No row gives null, which the caller stores as REPORT_ID.
std::optional<std::string> TdmSaveLoad::GetReportFromPipeline(
    const std::optional<std::string>& pipeline_id) {
  db::Variables variables;
  variables.Set("pipeline_id", pipeline_id);
  const db::ExecResult result = session_.Execute(db::ReportOfPipelineSelect(tables_), &variables);
  if (result.rows.empty() || result.columns.empty())
    return std::nullopt;
  return result.rows.front().front();
}

// Opens and indexes the archive without touching the database; one entry with an unsafe name
// refuses the whole archive before anything is loaded.
TReportLoading::TReportLoading(const std::string* data, std::string name, IShowProgress* progress)
    : progress_(progress) {
  Check(data != nullptr, "Не вдалося завантажити архів з потоку");
  zip_ = ZipReader::OpenMemory(*data, std::move(name));
  for (size_t i = 0; i < zip_->Count(); ++i) {
    const ZipEntry& entry = zip_->Entry(i);
    if (ZipReader::IsUnsafeEntryName(entry.name)) {
      throw Error("Архів звітів містить недопустиму назву файлу \"" + entry.name + "\"");
    }
    entries_.emplace(LowerCase(entry.folder + entry.file_name), i);
    if (!entry.folder.empty())
      folder_paths_.push_back(entry.folder);
  }
  // Sorting must ignore letter case too, since std::unique compares neighbours only: "R1\Menu\"
  // and "r1\menu\" have to end up side by side. This order also decides the order in which
  // ChildFolders gives its names.
  std::sort(folder_paths_.begin(), folder_paths_.end(),
            [](const auto& a, const auto& b) { return CompareText(a, b) < 0; });
  folder_paths_.erase(std::unique(folder_paths_.begin(), folder_paths_.end(),
                                  [](const auto& a, const auto& b) { return SameText(a, b); }),
                      folder_paths_.end());
}

TReportLoading::~TReportLoading() = default;

std::optional<size_t> TReportLoading::FindEntry(const std::string& path) const {
  const auto found = entries_.find(LowerCase(path));
  if (found == entries_.end())
    return std::nullopt;
  return found->second;
}

std::string TReportLoading::EntryText(size_t index) const {
  return DecodeUtf8OrCp1251(zip_->Extract(index));
}

std::vector<std::string> TReportLoading::ReportIds() const {
  const std::optional<size_t> info = FindEntry(kInfoFile);
  if (!info)
    throw Error(std::string("В архіві звітів немає файлу \"") + kInfoFile + "\"");
  return IniFile::Parse(EntryText(*info)).Sections();
}

std::vector<std::string> TReportLoading::ChildFolders(const std::string& report,
                                                      std::string_view kind) const {
  // For report R1 and kind Menu the prefix is "r1\menu\", so "R1\Menu\M5\" gives "M5". A deeper
  // path such as "R1\Menu\M5\X\" gives "M5" again and is dropped as known, and "R1\Menu\" itself
  // leaves an empty child.
  const std::string prefix = LowerCase(report + "\\" + std::string(kind) + "\\");
  std::vector<std::string> children;
  for (const std::string& path : folder_paths_) {
    if (!LowerCase(path).starts_with(prefix))
      continue;
    const std::string rest = path.substr(prefix.size());
    const std::string child = rest.substr(0, rest.find('\\'));
    const bool known = std::any_of(children.begin(), children.end(),
                                   [&](const auto& name) { return SameText(name, child); });
    if (!child.empty() && !known)
      children.push_back(child);
  }
  return children;
}

// Loads the record of one archive folder into the row whose key_field equals the upper-cased key,
// or into a new row. With post false the row is left unposted, and the caller must complete and
// Post it. Returns false, with the dataset untouched, when Main.txt holds only empty lines; a
// missing Main.txt throws.
bool TReportLoading::LoadRecord(db::TOracleDataSetEx& dataset, const std::string& folder, bool post,
                                const std::string& key, std::string_view key_field) {
  const std::optional<size_t> main = FindEntry(folder + kMainFile);
  if (!main)
    throw Error("В архіві звітів немає файлу \"" + folder + kMainFile + "\"");
  const std::vector<std::string> lines = TextLines(EntryText(*main));
  if (!HoldsLines(lines))
    return false;
  dataset.Open();
  // The key only finds the row. The key column itself is then written from the archive by
  // FillFields, like the other fields.
  if (dataset.Locate({{key_field, UpperCase(key)}})) {
    dataset.Edit();
  } else {
    dataset.Insert();
  }
  try {
    FillFields(dataset, folder, lines);
  } catch (const Error& error) {
    throw Error("Архів звітів, запис \"" + folder + "\": " + error.what());
  }
  if (post)
    dataset.Post();
  return true;
}

// Goes by the dataset's fields, not the archive's lines, so a line naming no field is ignored, and
// a short field without a line is set to empty even in an existing row.
void TReportLoading::FillFields(db::TOracleDataSetEx& dataset, const std::string& folder,
                                const std::vector<std::string>& lines) {
  for (const db::TOracleDataSetEx::Field& field : dataset.Fields()) {
    const db::ColumnKind kind = field.type.kind;
    const std::optional<size_t> file = FindEntry(folder + field.name + kFieldFileExtension);
    if (kind == db::ColumnKind::Blob || kind == db::ColumnKind::Clob) {
      // A LOB without content in the archive keeps what the row holds.
      if (!file || zip_->Entry(*file).size == 0)
        continue;
      if (kind == db::ColumnKind::Blob) {
        dataset.SetBytes(field.name, zip_->Extract(*file));
      } else {
        dataset.SetValue(field.name, EntryText(*file));
      }
    } else if (kind == db::ColumnKind::String && field.type.size > kLongStringSize) {
      // The limit applies to the column's size, not the text's length: a String column of size 400
      // is read from Main.txt, one of 401 from its own file. Without that file the field is
      // emptied; a line in Main.txt is not used in its place.
      dataset.SetValue(field.name, file ? EntryText(*file) : std::string());
    } else {
      dataset.SetValue(field.name, ValueOf(lines, field.name));
    }
  }
}

void TReportLoading::Apply(const std::vector<db::TOracleDataSetEx*>& datasets) {
  std::string failure;
  if (!db::ApplyDataSets(datasets, &failure))
    save_failures_.push_back(failure);
}

bool TReportLoading::StopRequested() const {
  return progress_ != nullptr && progress_->IsCanceled();
}

void TReportLoading::LoadMenusAndFolders(TdmSaveLoad& dm, std::vector<ReportState>& reports) {
  for (ReportState& state : reports) {
    const std::string& report = state.id;
    for (const std::string& menu : ChildFolders(report, "Menu"))
      LoadRecord(dm.odsLoadMenu, report + "\\Menu\\" + menu + "\\", true, menu, "MENU_ID");
    for (const std::string& child : ChildFolders(report, "Folder")) {
      // Upper-cased so the remembered id has the case LoadRecord searches with; the archive path
      // is still found because FindEntry ignores case.
      const std::string folder = UpperCase(child);
      LoadRecord(dm.odsLoadFolder, report + "\\Folder\\" + folder + "\\", true, folder,
                 "FOLDER_ID");
      // With several folders the last one stays. The cut counts characters, so "FOLDER_ID_0001" is
      // kept as "FOLDER_ID_00".
      state.folder = FirstCharacters(folder, kFolderIdLength);
    }
  }
  Apply({&dm.odsLoadMenu, &dm.odsLoadFolder});
}

// Replaces one report: the old one is deleted first, then the form, its reports and its pipelines
// are filled and applied together. The deletion goes by the same id as the new rows, so it must
// not move behind Apply.
void TReportLoading::LoadForm(TdmSaveLoad& dm, ReportState& state) {
  const std::string& report = state.id;
  dm.DelOldReport(report);
  for (db::TOracleDataSetEx* dataset : {&dm.odsLoadDFM, &dm.odsLoadReport, &dm.odsLoadPipeline})
    dataset->SetVariable("dfm_id", report);
  db::TOracleDataSetEx& form = dm.odsLoadDFM;
  if (LoadRecord(form, report + "\\", false, report, "DFM_ID")) {
    // The row is still unposted here, so fields the archive left null can take defaults:
    // IS_READ_ONLY becomes 0 and LOGIN copies USER_NAME.
    if (!form.Value("IS_READ_ONLY"))
      form.SetValue("IS_READ_ONLY", "0");
    if (!form.Value("LOGIN"))
      form.SetValue("LOGIN", form.Value("USER_NAME"));
    form.Post();
    // Kept in the state because ShowStep needs the title after this dataset has been closed.
    state.short_title = form.Value("SHORT_TITLE").value_or("");
  }
  for (const std::string& child : ChildFolders(report, "Reports"))
    LoadRecord(dm.odsLoadReport, report + "\\Reports\\" + child + "\\", true, child, "REPORT_ID");
  db::TOracleDataSetEx& pipeline = dm.odsLoadPipeline;
  for (const std::string& child : ChildFolders(report, "Pipelines")) {
    if (LoadRecord(pipeline, report + "\\Pipelines\\" + child + "\\", false, child,
                   "REPORT_ID_PIPELINE_ID")) {
      pipeline.SetValue("PIPELINE_ID", PipelineIdOf(pipeline.Value("REPORT_ID_PIPELINE_ID")));
      pipeline.Post();
    }
  }
  Apply({&dm.odsLoadDFM, &dm.odsLoadReport, &dm.odsLoadPipeline});
  form.Close();
}

// Runs after LoadForm has handled all reports, so GetReportFromPipeline can find a pipeline that
// belongs to another report of the same archive.
void TReportLoading::LoadVariablesAndAccess(TdmSaveLoad& dm, const ReportState& state) {
  const std::string& report = state.id;
  for (db::TOracleDataSetEx* dataset : {&dm.odsLoadQueryVariable, &dm.odsLoadReportAccess,
                                        &dm.odsLoadFolderAccess, &dm.odsLoadLinks}) {
    dataset->SetVariable("dfm_id", report);
  }
  for (const std::string& child : ChildFolders(report, "Variables")) {
    LoadRecord(dm.odsLoadVariables, report + "\\Variables\\" + child + "\\", true, child,
               "VARIABLE_ID");
  }
  const std::vector<std::string> links = ChildFolders(report, "Links");
  for (const std::string& child : links) {
    LoadRecord(dm.odsLoadLinks, report + "\\Links\\" + child + "\\", true, child,
               "RMFOLDER_RMDFM_ID");
  }
  db::TOracleDataSetEx& variable = dm.odsLoadQueryVariable;
  for (const std::string& child : ChildFolders(report, "Query-Variables")) {
    if (LoadRecord(variable, report + "\\Query-Variables\\" + child + "\\", false, child,
                   "DFM_REPORT_VARIABLES_ID")) {
      if (!variable.Value("REPORT_ID"))
        variable.SetValue("REPORT_ID", dm.GetReportFromPipeline(variable.Value("PIPELINE_ID")));
      variable.Post();
    }
  }
  db::TOracleDataSetEx& access = dm.odsLoadReportAccess;
  for (const std::string& child : ChildFolders(report, "Access")) {
    // A report keeps the access rows it has; an archive adds one only to a report without any.
    access.Open();
    // The count is tested first: when the report has a row, LoadRecord is not called and nothing
    // is edited.
    if (access.RecordCount() == 0 &&
        LoadRecord(access, report + "\\Access\\" + child + "\\", false, child, "DFM_ID")) {
      if (!access.Value("RM_DFM_ACCESS_ID"))
        access.SetValue("RM_DFM_ACCESS_ID", RandomId(kAccessIdLength));
      access.Post();
    }
  }
  if (links.empty() && !state.folder.empty())
    LinkToFolder(dm.odsLoadLinks, state);
  Apply({&dm.odsLoadVariables, &dm.odsLoadQueryVariable, &dm.odsLoadReportAccess,
         &dm.odsLoadFolderAccess, &dm.odsLoadLinks});
  // Called once per report and only after Apply, since a package call works on what is in the
  // database, not on rows still held in a dataset.
  dm.AfterLoadReport();
}

// A report that brings no link of its own is filed in the folder it brought.
void TReportLoading::LinkToFolder(db::TOracleDataSetEx& links, const ReportState& state) {
  links.Open();
  // A link that is already there is kept, so loading the same archive again does not file the
  // report twice.
  if (links.Locate({{"DFM_ID", state.id}, {"FOLDER_ID", state.folder}}))
    return;
  links.Insert();
  links.SetValue("FOLDER_ID", state.folder);
  links.SetValue("DFM_ID", state.id);
  links.SetValue("RMFOLDER_RMDFM_ID", "1");
  links.SetValue("MENU_ORDER", "1");
  links.Post();
}

// The step counts from 1, since the title is taken from reports[step - 1]; the third of five shows
// "3 з 5: " and its title. Load increments its counter before the call for this reason.
void TReportLoading::ShowStep(size_t step, const std::vector<ReportState>& reports) {
  if (progress_ == nullptr)
    return;
  const int count = static_cast<int>(reports.size());
  progress_->SetTotalRange(0, count, static_cast<int>(step));
  progress_->SetTotalCaption(std::to_string(step) + " з " + std::to_string(count) + ": " +
                             reports[step - 1].short_title);
}

// Returns true when the loading was stopped, not when it succeeded, and adds one message to result
// either way. Failed saves change neither, so they must be read separately.
bool TReportLoading::Load(std::vector<std::string>& result) {
  save_failures_.clear();
  TdmSaveLoad dm(db::dmMain().ossnMain(), db::dmMain().GetReportTables());
  std::vector<ReportState> reports;
  for (std::string& id : ReportIds())
    reports.push_back({std::move(id), {}, {}});

  LoadMenusAndFolders(dm, reports);
  bool stopped = false;
  for (ReportState& state : reports) {
    // A stop is looked for between reports, so it does not break off a report in the middle of a
    // pass. What was applied before the stop is not undone here.
    stopped = StopRequested();
    if (stopped)
      break;
    LoadForm(dm, state);
  }
  size_t processed = 0;
  for (const ReportState& state : reports) {
    // A stop in the first loop carries over, so this loop then handles no report and the progress
    // object is not asked again.
    stopped = stopped || StopRequested();
    if (stopped)
      break;
    LoadVariablesAndAccess(dm, state);
    ShowStep(++processed, reports);
  }

  result.push_back(stopped ? "Звіти не експортовано\r\n"
                           : "Експортовано " + std::to_string(processed) + " звіти\r\n");
  return stopped;
}

}  // namespace korvex
