/*
 * Turns a password-protected patch archive into a checked, runnable update. Construction does all
 * the reading: the archive is opened, its XML description parsed, and the update mode decides
 * which version checker is made. CheckConditions then connects and stores the installed version,
 * which IsTargetInstalled compares later. TakeInstallerLock belongs before CheckSingleSession,
 * because holding the lock decides how patiently sessions are counted. Refusals by these steps
 * gather in ConditionMessages, which HasErrors also consults. Run and Plan share one algorithm,
 * made on first use, which receives the runner itself as its parameter source.
 */
#include "engine/runner_path.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <thread>

#include "db/dialect.h"
#include "db/main_data_module.h"
#include "db/session.h"
#include "engine/condition_checkers.h"
#include "engine/method.h"
#include "package/xml_document.h"
#include "package/zip_archive.h"
#include "platform/errors.h"
#include "platform/password.h"
#include "platform/text.h"
#include "platform/versions.h"

namespace korvex {
namespace {

// Only the text after the last dot counts, in either letter case: "patch.Ini" matches,
// "patch.ini.bak" does not.
bool IsDescriptionName(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  return dot != std::string::npos && UpperAscii(file_name.substr(dot)) == ".INI";
}

// The first row's value in `column`, empty when null or when there is no row.
std::string FirstValue(const db::ExecResult& result, const char* column) {
  // A missing column means the statement and this code disagree, so it raises; a null value or an
  // absent row is a legitimate answer and becomes an empty text.
  Check(result.ColumnIndex(column) >= 0, std::string("TcRunnerPath: no column ") + column);
  return result.FirstValue(column).value_or("");
}

std::string WithoutBlanks(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

}  // namespace

std::optional<size_t> FindDescriptionEntry(const ZipReader& zip) {
  for (size_t i = 0; i < zip.Count(); ++i) {
    if (IsDescriptionName(zip.Entry(i).file_name))
      return i;
  }
  return std::nullopt;
}

std::string DescriptionText(const ZipReader& zip, size_t index) {
  std::string text = zip.Extract(index);
  // Without a zero byte find gives npos, and min keeps the whole text. With "<a/>" followed by two
  // zero bytes, find gives 4 and the padding is cut before the XML parser sees it.
  text.resize(std::min(text.find('\0'), text.size()));
  return text;
}

std::string DescriptionValue(const pugi::xml_document& document,
                             std::initializer_list<const char*> path) {
  // A missing child yields pugixml's null node, whose own children and text are empty too, so the
  // walk needs no test at each step.
  pugi::xml_node node = document.document_element();
  for (const char* tag : path)
    node = node.child(tag);
  return Trim(node.text().get());
}

TcRunnerPath::TcRunnerPath(IProgressUpdater* progress, IParamServerConnection* connection,
                           const std::string& password, const std::string& archive_name)
    : version_mask_(kVersionMask), server_connection_(connection), progress_(progress) {
  Check(!archive_name.empty(), "TcRunnerPath.Create: AArchivName = ''\r\n");
  Check(!password.empty(), "TcRunnerPath.Create: APasswod = ''\r\n");
  Check(connection != nullptr, "TcRunnerPath.Create: not Assigned( AIParamServerConnection ) \r\n");
  Check(progress != nullptr);
  zip_ = ZipReader::OpenFile(archive_name);
  // The password must be set before ReadIniFile, which extracts the description from this same
  // reader.
  zip_->SetPassword(ArchivePassword(password));
  ReadIniFile();
}

TcRunnerPath::~TcRunnerPath() {
  // The algorithm refers to the archive and the description, so it goes first.
  ReleaseAlgorithm(algorithm_);
}

void TcRunnerPath::ReadIniFile() {
  std::optional<size_t> index = FindDescriptionEntry(*zip_);
  // An archive without a description still constructs. description_ and checker_ stay null, and
  // CheckConditions later refuses the patch with a message of its own.
  if (!index)
    return;
  IniFileName = zip_->Entry(*index).file_name;
  std::string text = DescriptionText(*zip_, *index);
  // Also true for an entry that begins with a zero byte, since the text is cut there.
  if (text.empty())
    throw Error("Файл настроек не заполнен\r\n");
  description_ = LoadXmlDocument(text);
  ReadKeys();
}

void TcRunnerPath::ReadKeys() {
  ProgramName = ReadValue({"PROGRAM_NAME"});
  UpdateMode = ParseInt32(ReadValue({"TYPE"}));
  TargetUser = ReadValue({"DATABASE", "USER"});
  RangeBegin = ReadVersion({"VERSION", "RANGE", "BEGIN"});
  RangeEnd = ReadVersion({"VERSION", "RANGE", "END"});
  VersionParamName = ReadValue({"PROG_VER_PARAM_NAME"});
  if (VersionParamName.empty()) {
    throw Error("Не задано имя параметра, который отвечает за номер версии\r\n");
  }
  if (UpdateMode == 2) {
    ModuleName = ReadValue({"MODULE"});
    MainModuleVersions = WithoutBlanks(ReadValue({"VERSION", "MAIN_MODULE"}));
  }
  // Modes 0 and 1 are accepted here but get no checker, so the description loads and
  // CheckConditions refuses the patch. An unlisted mode already fails construction.
  switch (UpdateMode) {
    case 0:
    case 1:
      break;
    case 2:
      checker_ = std::make_unique<TExtModuleConditionChecker>(this);
      break;
    case 3:
      checker_ = std::make_unique<TMainProgrVerConditionChecker>(this);
      break;
    default:
      throw Error("Для данного режима обновления \"" + std::to_string(UpdateMode) +
                  "\"\r\nобработчик не предусмотрен\r\n");
  }
}

std::string TcRunnerPath::ReadValue(std::initializer_list<const char*> path) {
  Check(description_ != nullptr);
  return DescriptionValue(*description_, path);
}

std::string TcRunnerPath::ReadVersion(std::initializer_list<const char*> path) {
  std::string version = ReadValue(path);
  if (!version_mask_.Matches(version)) {
    throw Error("\"" + version + "\" - невірний формат номера версії.\r\n");
  }
  return version;
}

// Reads the setting anew on each call; InstalledVersion keeps only what CheckConditions saw. An
// empty setting is an error except in mode 2.
std::string TcRunnerPath::CurrentVersion() {
  std::string version = db::dmMain().ReadDictSetting(VersionParamName);
  if (!version.empty())
    return version;
  if (UpdateMode != 2)
    throw Error("Не вказана версія основної програми\r\n");
  return "0.0.0.0";  // a module that is not installed yet
}

bool TcRunnerPath::CheckConditions() {
  // Without a checker the installed version cannot be judged, so nothing else is worth asking.
  if (!checker_) {
    ConditionMessages.push_back(
        description_
            ? "Для режиму оновлення \"" + std::to_string(UpdateMode) +
                  "\" перевірку версії не передбачено: патч не може бути встановлений"
            : "Архів патча не містить файлу опису (*.ini): патч не може бути встановлений");
    return false;
  }
  if (!server_connection_->Connect()) {
    ConditionMessages.push_back("Підключення до бази даних відсутнє");
    return false;
  }
  if (!server_connection_->IsLogonUser(TargetUser)) {
    ConditionMessages.push_back("Патч призначений для виконання під іншим користувачем");
    return false;
  }
  // Stored before the checker runs, so IsTargetInstalled can answer even when the check itself
  // refuses the patch.
  InstalledVersion = CurrentVersion();
  return checker_->Check();
}

bool TcRunnerPath::TakeInstallerLock() {
  db::Session& session = server_connection_->GetSession();
  const db::Dialect& dialect = session.GetDialect();
  const std::string lock = dialect.InstallerLockStatement();
  // An empty statement means the dialect has no such lock. The caller may go on, but holds_lock_
  // stays false and CheckSingleSession counts just once.
  if (lock.empty())
    return true;
  holds_lock_ = FirstValue(session.Execute(lock), "LOCKED") == "1";
  if (holds_lock_)
    return true;
  std::string message = "Патч у цю базу даних уже встановлює інший інсталятор";
  // The holder is looked up after the refusal and may have finished by then; the message then
  // simply omits the parentheses.
  if (std::string holder = InstallerLockHolder(); !holder.empty())
    message += " (" + holder + ")";
  ConditionMessages.push_back(message + ".\r\nДочекайтеся завершення його роботи.");
  return false;
}

std::string TcRunnerPath::InstallerLockHolder() {
  db::Session& session = server_connection_->GetSession();
  const db::Dialect& dialect = session.GetDialect();
  if (dialect.InstallerLockHolderStatement().empty())
    return {};
  const db::ExecResult holder = session.Execute(dialect.InstallerLockHolderStatement());
  if (holder.rows.empty())
    return {};
  std::string client = FirstValue(holder, "CLIENT");
  return "процес сервера БД " + FirstValue(holder, "PID") + ", адреса " +
         (client.empty() ? std::string("локальне з'єднання") : client) + ", з'єднання від " +
         FirstValue(holder, "STARTED");
}

bool TcRunnerPath::CheckSingleSession() {
  // An installer started at the same moment may sit between its connection and its logon mark;
  // the lock refuses it an instant later. So while this installer holds the lock, the count is
  // taken again for a moment before another program is assumed.
  const int attempts = holds_lock_ ? 10 : 1;
  for (int attempt = 1;; ++attempt) {
    if (CountSessions() == 1)
      return true;
    // Tested before the sleep, so the last failed count returns at once: ten attempts make nine
    // pauses, about 0.9 seconds plus the queries.
    if (attempt == attempts)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

long long TcRunnerPath::CountSessions() {
  db::Session& session = server_connection_->GetSession();
  db::Variables variables;
  variables.Set("user_name", TargetUser);
  const db::ExecResult result =
      session.Execute(session.GetDialect().SessionCountStatement(), &variables);
  const int column = result.ColumnIndex("US");
  // The statement must return exactly one row with a non-null US value; anything else raises
  // rather than passing for a session count.
  Check(column >= 0 && result.rows.size() == 1);
  const std::optional<std::string>& count = result.rows.front()[static_cast<size_t>(column)];
  Check(count.has_value());
  return ParseInteger(*count);
}

void TcRunnerPath::Run() {
  Algorithm().Execute();
}

TRunPlan TcRunnerPath::Plan() {
  return Algorithm().Plan();
}

IAlgorithmExecutor& TcRunnerPath::Algorithm() {
  // The algorithm is kept once made, so a Run after a Plan uses the same object, and HasErrors can
  // ask it afterwards.
  if (!algorithm_)
    Check(CreateAlgorithm(ProgramName, this, progress_, algorithm_));
  return *algorithm_;
}

bool TcRunnerPath::HasErrors() {
  return (algorithm_ && algorithm_->HasErrors()) || !LastMessage().empty();
}

bool TcRunnerPath::IsTargetInstalled() const {
  return !InstalledVersion.empty() && CompareVersions(InstalledVersion, RangeEnd) >= 0;
}

std::string TcRunnerPath::LastMessage() const {
  return ConditionMessages.empty() ? std::string() : ConditionMessages.back();
}

// Returns how many requested fields were handled, so a caller can compare it with the size of its
// set. Ids outside the loop's bounds are ignored and not counted. A new field must lie within
// those bounds and have a case, because the count rises even without one.
int TcRunnerPath::FillParamStruct(const std::set<int>& fields, TParamStruct& out) {
  int filled = 0;
  for (int field = kFieldDocument; field <= kFieldFinalVersion; ++field) {
    if (fields.count(field) == 0)
      continue;
    switch (field) {
      case kFieldDocument:
        // Document and Zip are lent, not handed over: the runner keeps ownership, and Document is
        // null when the archive has no description.
        out.Document = description_.get();
        break;
      case kFieldZip:
        out.Zip = zip_.get();
        break;
      case kFieldInstalledVersion:
        // This may query the database and raise, leaving the fields before it already filled.
        out.InstalledVersion = CurrentVersion();
        break;
      case kFieldIniFileName:
        out.IniFileName = IniFileName;
        break;
      case kFieldProductName:
        out.ProductName = UpdateMode == 2 ? ModuleName : ProgramName;
        break;
      case kFieldFinalVersion:
        out.FinalVersion = RangeEnd;
        break;
    }
    ++filled;
  }
  return filled;
}

}  // namespace korvex
