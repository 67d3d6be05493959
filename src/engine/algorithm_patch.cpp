#include "engine/algorithm_patch.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <utility>

#include "db/dialect.h"
#include "db/main_data_module.h"
#include "db/ora_script.h"
#include "package/parse_archive.h"
#include "package/version_file_container.h"
#include "package/xml_document.h"
#include "package/zip_archive.h"
#include "platform/errors.h"
#include "platform/interruption.h"
#include "platform/text.h"

namespace korvex {
namespace {

// An item unpacked to a file for its executor, removed when the item is done, also on errors.
struct TemporaryItemFile {
  TemporaryItemFile() = default;
  TemporaryItemFile(const TemporaryItemFile&) = delete;
  TemporaryItemFile& operator=(const TemporaryItemFile&) = delete;
  ~TemporaryItemFile() {
    if (!path.empty())
      unlink(path.c_str());
  }
  std::string path;
};

constexpr const char* kScriptKind = "SCRIPT";
constexpr const char* kVersionRecordCaption = "Оновлення довідника";
constexpr const char* kServiceLogName = "ServiceScripts.txt";
constexpr const char* kErrantLogName = "ErrantScripts.txt";
constexpr const char* kFailedMessage = "Модифікація пройшла з помилками ";
constexpr const char* kStoppedMessage = "Модифікація припинена користувачем";
constexpr const char* kVerifyFailedMessage = "Помилки перевiрки даних";  // Latin i, as shown
constexpr const char* kVerDir = "\\VER_DIR";
// Real descriptions nest three or four levels; the walk is recursive, so a hostile one nested a
// hundred thousand deep would overflow the stack.
constexpr int kMaxAlgorithmDepth = 100;
// A priority no entry may hold: the old reader's marker for text that is no number.
constexpr long long kNoPriority = -20000;

// Comments and white space between elements are no content of the ALGORITHM element.
bool IsBlank(pugi::xml_node node) {
  if (node.type() == pugi::node_comment)
    return true;
  return node.type() == pugi::node_pcdata && Trim(node.value()).empty();
}

bool IsText(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

int ParsePriority(const std::string& path, const std::string& text) {
  try {
    const int32_t value = ParseInt32(Trim(text));
    if (value != kNoPriority)
      return value;
  } catch (const ConversionError&) {
    // Reported below with the text as written.
  }
  throw Error("Приоритет директории \"" + path + "\" задан в недопустимом формате: " + text +
              "\r\n");
}

// The item's kind: its extension, upper-cased, without the point; empty when it has none.
std::string KindOf(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  return dot == std::string::npos ? std::string() : UpperCase(file_name.substr(dot + 1));
}

std::string ItemKind(const std::string& file_name) {
  std::string kind = KindOf(file_name);
  Check(!kind.empty());
  return kind;
}

std::string EntryName(const ZipEntry& entry) {
  return entry.folder + entry.file_name;
}

// Consecutive small SCRIPT items of one group run as one run of the script component, so that
// their statements share round trips (which statements may is the session's rule: plain data
// changes). The bounds of a group are kept because its items are what the priorities order; any
// other kind of item runs alone. Each item keeps its stop check, progress step, banner, output,
// error entries and time line, written in the order that running them one by one writes them.
// Small: up to 64 KiB each, and up to 200 items or 1 MiB of them at once, about what one batch of
// the session carries.
constexpr uint64_t kSmallScript = uint64_t{64} << 10;
constexpr size_t kSmallScriptsAtOnce = 200;
constexpr uint64_t kSmallScriptsBytes = uint64_t{1} << 20;
// What a run reads ahead into memory unless told otherwise (SetMemoryAhead): a few items of a few
// MB each. In a run of 40 scripts of 5 MB it keeps the run from waiting for its scripts as well
// as 32 MB did (0.3 s of waiting down to 0.1 s either way) at half the memory above the run's
// own; a larger item is read at its turn. Items taken as files (BLOB items) are read ahead apart
// from this.
constexpr uint64_t kMemoryAhead = uint64_t{16} << 20;

// Adds the time of a scope to a total, however the scope ends.
class TimedRead {
 public:
  explicit TimedRead(std::chrono::steady_clock::duration& total) : total_(total) {}
  ~TimedRead() { total_ += std::chrono::steady_clock::now() - start_; }
  TimedRead(const TimedRead&) = delete;
  TimedRead& operator=(const TimedRead&) = delete;

 private:
  std::chrono::steady_clock::duration& total_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

TProgressParam StepParam(uint8_t bar, const std::string& text, size_t value) {
  TProgressParam param;
  param.Bar = bar;
  param.Text = text;
  param.Value = static_cast<int32_t>(value);
  return param;
}

}  // namespace

void TAlgorithmPriorities::Read(const pugi::xml_document& document) {
  const pugi::xml_node algorithm = document.document_element().child("ALGORITHM");
  bool has_content = false;
  for (pugi::xml_node child : algorithm.children()) {
    if (IsBlank(child))
      continue;
    has_content = true;
    if (child.type() == pugi::node_element && SameText(child.name(), "VER_DIR")) {
      const pugi::xml_attribute mask = child.attribute("MASK");
      Check(static_cast<bool>(mask));
      folder_mask_.emplace(mask.value());
    }
    Walk(child, "", 1);
  }
  if (!has_content)
    return;
  Check(!entries_.empty());
  for (const auto& entry : entries_)
    Check(SameText(entry.first.substr(0, 8), kVerDir));
}

void TAlgorithmPriorities::Walk(pugi::xml_node node, const std::string& path, int depth) {
  if (IsBlank(node))
    return;
  if (depth > kMaxAlgorithmDepth) {
    throw Error("Елементи ALGORITHM в описі патча вкладені глибше за " +
                std::to_string(kMaxAlgorithmDepth) + " рівнів\r\n");
  }
  std::string own_path = Trim(path);
  if (IsTextElement(node)) {
    Add(own_path + "\\" + Trim(node.name()), node.first_child().value());
  } else if (IsText(node)) {
    Add(own_path, node.value());
  } else {
    own_path += "\\" + Trim(node.name());
    for (pugi::xml_node child : node.children())
      Walk(child, own_path, depth + 1);
  }
}

void TAlgorithmPriorities::Add(const std::string& path, const std::string& text) {
  if (Find(path) != nullptr) {
    throw Error("Директория \"" + path + "\" в настроечном файле задана больше 1-го раза\r\n");
  }
  entries_.emplace_back(path, ParsePriority(path, text));
}

const std::pair<std::string, int>* TAlgorithmPriorities::Find(const std::string& path) const {
  auto found = std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return SameText(entry.first, path); });
  return found == entries_.end() ? nullptr : &*found;
}

int TAlgorithmPriorities::GetPriority(const std::string& group) const {
  if (entries_.empty())
    return 0;
  if (const auto* own = Find(std::string(kVerDir) + "\\" + group))
    return own->second;
  if (folder_mask_ && folder_mask_->Matches(group)) {
    const auto* folder_default = Find(kVerDir);
    return folder_default == nullptr ? 0 : folder_default->second;
  }
  throw Error("Директория \"" + group + "\", входящая в патч, не указана в настроечном файле\r\n");
}

struct TcAlgorithmPatch::State {
  State(const ZipReader& zip, IPriorityChecker& checker, const db::Dialect& dialect)
      : parser(zip, checker), service_scripts(dialect.ServiceScriptTable()) {
    auto script = std::make_unique<TcScriptExecutor>();
    script_executor = script.get();
    executors.emplace_back(kScriptKind, std::move(script));
    executors.emplace_back("DLL", std::make_unique<TcDllExecutor>());
    executors.emplace_back("RBZ", std::make_unique<TcRbzExecutor>());
    executors.emplace_back("BFB", std::make_unique<TcBlobExecutor>());
  }

  TAlgorithmPriorities priorities;
  TcParseArchiv parser;
  TcServiceScripts service_scripts;
  std::vector<std::pair<std::string, std::unique_ptr<TcBaseExecutor>>> executors;
  TcScriptExecutor* script_executor = nullptr;  // the SCRIPT one of `executors`
  TcBaseExecutor* current_executor = nullptr;
  // Every item is unpacked into one of these two, emptied before each use; nothing goes to disk.
  ItemStream script_content{ItemStream::Kind::Script};
  ItemStream item_content{ItemStream::Kind::Bytes};
  VersionFolderList folders;
  bool listed = false;
  bool stop_seen = false;
  // The step that announced the running folder: the last one reported before its first item.
  TProgressParam folder_step;
  // While the main phase runs: the items after the running one, unpacked on a thread of their own.
  std::unique_ptr<TItemReadAhead> read_ahead;
  uint64_t memory_ahead = kMemoryAhead;
};

std::string ProgramVersionSetting(std::string_view product_name) {
  return "PROGRAM_VERSION_" + UpperCase(product_name);
}

TcAlgorithmPatch::TcAlgorithmPatch(const TParamStruct& params, IProgressUpdater* progress)
    : Document(params.Document),
      Zip(params.Zip),
      InstalledVersion(params.InstalledVersion),
      IniFileName(params.IniFileName),
      ProductName(UpperCase(params.ProductName)),
      FinalVersion(params.FinalVersion),
      Progress(progress) {
  Check(Zip != nullptr);
  Check(!InstalledVersion.empty());
  Check(Progress != nullptr);
  Check(Document != nullptr);
  Check(!IniFileName.empty());
  Check(!ProductName.empty());
  Check(!FinalVersion.empty());
  program_version_id_ = ProgramVersionSetting(ProductName);
  update_version_id_ = "UPDATE_VERSION_" + ProductName;
  state_ = std::make_unique<State>(*Zip, *this, db::dmMain().GetDialect());
}

TcAlgorithmPatch::~TcAlgorithmPatch() = default;

void TcAlgorithmPatch::Execute() {
  error_text_.clear();
  item_read_time_ = {};
  int last_folder = 0;
  try {
    RunMainPhase(last_folder);
  } catch (const std::exception& error) {
    SetErrorText(error.what());
  }
  RunFinalPhase(last_folder);
}

bool TcAlgorithmPatch::HasErrors() {
  return !error_text_.empty() || db::HasScriptErrors();
}

int TcAlgorithmPatch::GetPriority(const std::string& group) {
  return state_->priorities.GetPriority(group);
}

bool TcAlgorithmPatch::IsServiceScript(const std::string& file_name) {
  Check(!file_name.empty());
  return state_->service_scripts.IsServiceScript(file_name);
}

VersionFolderList& TcAlgorithmPatch::ListFolders() {
  VersionFolderList& folders = state_->folders;
  if (state_->listed)
    return folders;
  state_->priorities.Read(*Document);
  state_->parser.Exclude(IniFileName);
  state_->parser.Parse(folders);
  std::stable_sort(folders.begin(), folders.end(),
                   [](const auto& a, const auto& b) { return CompareText(a.first, b.first) < 0; });
  state_->listed = true;
  return folders;
}

TRunPlan TcAlgorithmPatch::Plan() {
  TRunPlan plan;
  std::set<std::string> listed;
  for (const auto& [name, container] : ListFolders()) {
    listed.insert(UpperCase(name));
    TPlanFolder folder{name, FolderVersion(name), {}};
    IPriorIterator& iterator = container->GetIterator();
    PriorGroup group = iterator.First();
    for (bool has_group = !group.key.empty(); has_group;
         has_group = iterator.Next(group.key, group)) {
      TPlanGroup planned{group.name, GetPriority(group.name), {}};
      for (const FileItem& item : *group.files) {
        const ZipEntry& entry = Zip->Entry(item.index);
        planned.items.push_back(
            {EntryName(entry), ExecutorKind(ItemKind(item.name)), entry.size, item.index});
      }
      folder.groups.push_back(std::move(planned));
    }
    plan.folders.push_back(std::move(folder));
  }
  // Every other top-level folder is one the parser left out as installed.
  std::set<std::string> installed;
  for (const ZipEntry& entry : Zip->Entries()) {
    std::string top = entry.folder.substr(0, entry.folder.find('\\'));
    if (!top.empty() && listed.count(UpperCase(top)) == 0 &&
        installed.insert(UpperCase(top)).second)
      plan.installed_folders.push_back(top);
  }
  for (const auto& [name, text] : state_->service_scripts.Scripts())
    plan.service_scripts.push_back(name);
  return plan;
}

void TcAlgorithmPatch::RunMainPhase(int& last_folder) {
  VersionFolderList& folders = ListFolders();
  // The reading thread ends with the main phase, however it ends.
  struct ReadAheadScope {
    std::unique_ptr<TItemReadAhead>& read_ahead;
    ~ReadAheadScope() { read_ahead.reset(); }
  } scope{state_->read_ahead};
  StartReadAhead(folders);

  TProgressParam range;
  range.Value = static_cast<int32_t>(folders.size() + 1);
  Progress->Start(range);
  auto* verifier = dynamic_cast<IDataVerifier*>(Progress);
  for (size_t i = 0; i < folders.size(); ++i) {
    last_folder = static_cast<int>(i);
    if (StopRequested())
      break;
    if (verifier != nullptr && !verifier->Verify()) {
      SetErrorText(kVerifyFailedMessage);
      return;
    }
    const std::string& name = folders[i].first;
    state_->folder_step = StepParam(0, name, i);
    Progress->Step(state_->folder_step);
    RunFolder(*folders[i].second);
    // Handed over whole: the sink may write it while the next folder runs.
    Progress->SaveLogEntries(name + ".txt", db::TakeLog());
    if (!error_text_.empty())
      return;
  }
  // Asked once more: a stop after the last item must not record the patch's version.
  if (!StopRequested() && !HasErrors()) {
    RecordVersionInstalled(FinalVersion);
    // Handed over as a folder's log is: the service scripts run while it is written.
    Progress->SaveLogEntries(kServiceLogName, db::TakeLog());
  }
}

void TcAlgorithmPatch::RunFinalPhase(int last_folder) {
  const bool failed = HasErrors();
  if (TcBaseExecutor* executor = state_->current_executor) {
    if (failed || StopRequested()) {
      // The rollback first: whatever happens to the log, the failed work must not stay.
      executor->Rollback(InterruptRequested() ? InterruptionText()
                         : failed             ? kFailedMessage
                                              : kStoppedMessage);
      Progress->SaveLogPieces(kServiceLogName, db::GetLogPiece);
    } else {
      executor->Commit();
    }
  } else if (InterruptRequested()) {
    // Interrupted before any item ran: the run is still one that did not install the patch.
    db::OraScript().Errors.push_back(InterruptionText());
  }
  if (state_->service_scripts.Count() > 0)
    RunServiceScripts();
  // One failed command at a time: with thousands of them the joined text would be the largest
  // thing the run holds.
  Progress->SaveLogPieces(kErrantLogName, db::GetErrorsPiece);
  db::ClearLog();
  Progress->Finish(last_folder);
}

std::vector<TItemReadAhead::Request> TcAlgorithmPatch::ItemsInTurn(
    const VersionFolderList& folders) const {
  std::vector<TItemReadAhead::Request> items;
  for (const auto& [name, folder] : folders) {
    for (const TcVersionFileContainer::PriorityEntry& entry : folder->PriorityIndex()) {
      for (const FileItem& item : folder->Groups()[entry.group].files) {
        // The run ends at an item without a kind.
        const std::string kind = KindOf(item.name);
        if (kind.empty())
          return items;
        items.push_back({item.index, TakesItemAsFile(kind)});
      }
    }
  }
  return items;
}

void TcAlgorithmPatch::StartReadAhead(const VersionFolderList& folders) {
  if (Zip->Path().empty())
    return;
  std::vector<TItemReadAhead::Request> items = ItemsInTurn(folders);
  const uint64_t budget = state_->memory_ahead;
  // Only what comes after the first item can be read ahead of its turn.
  const auto ahead = [budget](const TItemReadAhead::Request& item) {
    return item.to_file || budget > 0;
  };
  if (items.size() < 2 || std::none_of(items.begin() + 1, items.end(), ahead))
    return;
  try {
    state_->read_ahead = std::make_unique<TItemReadAhead>(*Zip, std::move(items), budget);
  } catch (const std::exception&) {
    // Without a second reader or thread every item is read at its turn, as it always could be.
  }
}

void TcAlgorithmPatch::SetMemoryAhead(uint64_t bytes) {
  state_->memory_ahead = bytes;
}

bool TcAlgorithmPatch::TakesItemAsFile(const std::string& kind) const {
  const std::string key = ExecutorKind(kind);
  for (const auto& executor : state_->executors) {
    if (executor.first == key)
      return executor.second->TakesItemAsFile() && !Zip->Path().empty();
  }
  return false;
}

void TcAlgorithmPatch::RunFolder(TcVersionFileContainer& folder) {
  IPriorIterator& iterator = folder.GetIterator();
  PriorGroup group = iterator.First();
  const std::string version = FolderVersion(folder.Name());
  // The started record runs first, whatever follows. Small scripts after it go with it, in its
  // round trip, their first stop check after it as when it runs alone. The installed record goes
  // with the folder's last small scripts, in their last round trip when no stop can come there.
  std::optional<std::string> started = FolderStartedBlock(version);
  const auto record_started = [&] {
    if (started)
      RunStatement(kVersionRecordCaption, *std::exchange(started, std::nullopt));
  };
  std::optional<bool> recorded;
  bool has_group = !group.key.empty();
  while (has_group) {
    const FileList& files = *group.files;
    PriorGroup next_group;
    has_group = iterator.Next(group.key, next_group);
    for (size_t j = 0; j < files.size();) {
      const size_t count = SmallScripts(files, j);
      const bool last = count > 0 && !has_group && j + count == files.size();
      if (!started || count == 0) {
        record_started();
        // A folder cut short keeps its started row and records no version.
        if (StopRequested())
          return;
      }
      if (count > 1 || (count == 1 && (started || last))) {
        ScriptRecords records{std::exchange(started, std::nullopt),
                              last ? std::optional(VersionInstalledBlock(version)) : std::nullopt,
                              std::nullopt};
        if (!RunSmallScripts(files, j, count, records))
          return;
        recorded = records.recorded;
        j += count;
      } else {
        RunItem(files[j].name, files[j].index, static_cast<int>(j));
        ++j;
      }
    }
    group = std::move(next_group);
  }
  record_started();
  if (!recorded) {
    // An interruption cancels the running statement and skips the rest of its item: a folder
    // cut short that way must not record its version.
    if (InterruptRequested()) {
      state_->stop_seen = true;
      return;
    }
    recorded = RecordVersionInstalled(version);
  }
  // A record that failed (its commit refused, the connection lost) leaves the folder's work
  // rolled back or uncommitted: a later folder's record would commit it, or claim a version
  // above it, all the same.
  if (!*recorded)
    SetErrorText("Версію " + version +
                 " не записано: модифікацію зупинено, наступні теки не виконано");
}

void TcAlgorithmPatch::RunItem(const std::string& item_name, size_t entry_index, int position) {
  ItemStream& data = SelectExecutor(ItemKind(item_name));
  TemporaryItemFile item_file;
  if (TakesItemAsFile(ItemKind(item_name))) {
    data.content.clear();
    data.file.clear();
    // Beside the archive, in the private work folder; a temporary copy, so not flushed to disk.
    item_file.path = Zip->Path() + ".item";
    const TimedRead timed(item_read_time_);
    if (state_->read_ahead == nullptr ||
        !state_->read_ahead->TakeFile(entry_index, item_file.path)) {
      // An interruption while the item was read ahead cut that reading short: it is not read
      // again, as it will not run.
      if (InterruptRequested())
        return;
      Zip->ExtractToFile(entry_index, item_file.path, FileSync::Temporary);
    }
    data.file = item_file.path;
  } else {
    Unpack(entry_index, data);
  }
  const TrExecutorParams params{&data, EntryName(Zip->Entry(entry_index))};
  Progress->Step(StepParam(1, params.FileName, static_cast<size_t>(position)));
  // An interruption that came before the item began leaves it unrun: one that comes while it
  // runs cancels its statement.
  if (InterruptRequested())
    return;
  // The answer is informative only: failures reach the shared error list.
  state_->current_executor->Execute(params);
}

void TcAlgorithmPatch::Unpack(size_t entry_index, ItemStream& data) {
  const ZipEntry& entry = Zip->Entry(entry_index);
  const TimedRead timed(item_read_time_);
  data.content.clear();
  data.file.clear();
  if (state_->read_ahead != nullptr && state_->read_ahead->Take(entry_index, data.content)) {
    Check(data.content.size() == entry.size);
    return;
  }
  // Room for the whole item at once: growing by doubling would hold up to twice its size. The
  // stored size is only a hint, so a damaged directory reserves no more than 1 GB.
  data.content.reserve(static_cast<size_t>(std::min<uint64_t>(entry.size, uint64_t{1} << 30)));
  Zip->ExtractTo(entry_index, [&](std::string_view piece) { data.content.append(piece); });
  Check(data.content.size() == entry.size);
}

size_t TcAlgorithmPatch::SmallScripts(const FileList& files, size_t first) const {
  size_t count = 0;
  uint64_t bytes = 0;
  for (; first + count < files.size() && count < kSmallScriptsAtOnce; ++count) {
    const FileItem& item = files[first + count];
    // An item without a kind is refused when its turn comes, after the ones before it ran.
    const std::string kind = KindOf(item.name);
    if (kind.empty() || ExecutorKind(kind) != kScriptKind)
      break;
    const uint64_t size = Zip->Entry(item.index).size;
    if (size > kSmallScript || bytes + size > kSmallScriptsBytes)
      break;
    bytes += size;
  }
  return count;
}

bool TcAlgorithmPatch::RunSmallScripts(const FileList& files, size_t first, size_t count,
                                       ScriptRecords& records) {
  ItemStream& data = SelectExecutor(kScriptKind);
  const size_t before = records.started ? 1 : 0;
  const size_t installed = before + count;  // the installed record's place, when it has one
  const bool has_installed = records.installed.has_value();
  size_t unpacked = 0;
  // An item that cannot be unpacked ends the run after the items before it, as it would have
  // ended it on its turn; unless a stop came before its turn, which it would never have reached.
  std::exception_ptr unpack_error;
  const auto next = [&](TrExecutorParams& params) {
    std::optional<std::string>& record = unpacked == count ? records.installed : records.started;
    if (record) {
      data.content = *std::exchange(record, std::nullopt);
      params = TrExecutorParams{&data, kVersionRecordCaption};
      return true;
    }
    if (unpacked == count)
      return false;
    const size_t index = files[first + unpacked].index;
    try {
      Unpack(index, data);
    } catch (...) {
      unpack_error = std::current_exception();
      return false;
    }
    ++unpacked;
    params = TrExecutorParams{&data, EntryName(Zip->Entry(index))};
    return true;
  };
  // Only an item after the first one checks for a stop when it begins, after the step before it
  // (the folder's, for the one after the started record).
  const auto may_stop = [&](size_t i) {
    if (i == 0 || i < before || i >= installed)
      return false;
    if (i == before)
      return Progress->MayStopAfter(state_->folder_step);
    const size_t item = first + i - before - 1;
    return Progress->MayStopAfter(StepParam(1, EntryName(Zip->Entry(files[item].index)), item));
  };
  bool stopped = false;
  size_t record_errors = 0;
  const auto begin = [&](size_t i) {
    // A record has no progress step of its own, and the installed record no stop check, as the
    // folder's items are done when it runs. At an item that no stop can come at, the run was
    // told so and watches for an interruption itself.
    if (i == installed) {
      record_errors = db::OraScript().Errors.size();
      return true;
    }
    stopped = may_stop(i) && StopRequested();
    if (stopped)
      return false;
    if (i < before)
      return true;
    const size_t item = first + i - before;
    Progress->Step(StepParam(1, EntryName(Zip->Entry(files[item].index)), item));
    return true;
  };
  size_t whole = 0;
  // The answer is informative only: failures reach the shared error list.
  state_->script_executor->ExecuteSeveral(next, begin, may_stop, &whole);
  if (unpack_error && !StopRequested())
    std::rethrow_exception(unpack_error);
  if (has_installed && whole > installed)
    records.recorded = db::OraScript().Errors.size() == record_errors;
  return !stopped;
}

std::string TcAlgorithmPatch::ExecutorKind(const std::string& kind) const {
  Check(!kind.empty());
  for (const auto& executor : state_->executors) {
    if (SameText(executor.first, kind))
      return executor.first;
  }
  return kScriptKind;
}

ItemStream& TcAlgorithmPatch::SelectExecutor(const std::string& kind) {
  const std::string key = ExecutorKind(kind);
  auto& executors = state_->executors;
  auto found = std::find_if(executors.begin(), executors.end(),
                            [&](const auto& executor) { return executor.first == key; });
  state_->current_executor = found->second.get();
  return key == kScriptKind ? state_->script_content : state_->item_content;
}

bool TcAlgorithmPatch::RunStatement(const std::string& caption, const std::string& text) {
  ItemStream& stream = SelectExecutor(kScriptKind);
  Check(stream.kind == ItemStream::Kind::Script);
  stream.content = text;
  return state_->current_executor->Execute(TrExecutorParams{&stream, caption});
}

std::string TcAlgorithmPatch::FolderStartedBlock(const std::string& version) {
  db::TdmMain& data = db::dmMain();
  return data.GetDialect().FolderStartedBlock(data.SettingsTable(), version, update_version_id_);
}

std::string TcAlgorithmPatch::VersionInstalledBlock(const std::string& version) {
  db::TdmMain& data = db::dmMain();
  return data.GetDialect().VersionInstalledBlock(data.SettingsTable(), update_version_id_, version,
                                                 program_version_id_);
}

bool TcAlgorithmPatch::RecordVersionInstalled(const std::string& version) {
  return RunStatement(kVersionRecordCaption, VersionInstalledBlock(version));
}

void TcAlgorithmPatch::RunServiceScripts() {
  Check(SelectExecutor(kScriptKind).kind == ItemStream::Kind::Script);
  std::unique_ptr<IScriptIterator> script = state_->service_scripts.GetIterator();
  script->First();
  for (size_t step = 1;; ++step) {
    if (StopRequested())
      return;
    const std::string name = script->Name();
    // Announced before it runs, as an item is: the run's record counts the errors that come after
    // a step as that step's own.
    Progress->Step(StepParam(1, name, step));
    RunStatement(name, script->Text());
    if (!script->HasNext())
      return;
    script->Next();
  }
}

bool TcAlgorithmPatch::StopRequested() {
  // A stop stands once seen: a sink that answers true only once must not have the cut folder's
  // work committed or the service scripts run.
  if (!state_->stop_seen)
    state_->stop_seen = Progress->IsStopRequested() || InterruptRequested();
  // Nothing more is read once the run stops.
  if (state_->stop_seen)
    state_->read_ahead.reset();
  return state_->stop_seen;
}

void TcAlgorithmPatch::SetErrorText(const std::string& text) {
  error_text_ = text;
  // The run's own error belongs with the failed commands, so the error log and HasErrors carry
  // it wherever the run is judged.
  db::OraScript().Errors.push_back(text);
}

}  // namespace korvex
