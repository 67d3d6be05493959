/*
 * Keeps one database session with its logon hook, a script component bound to it, and a
 * process-wide pointer to the module in use. Adopting a session installs RunAfterLogon as its
 * hook, so a logon refreshes the resolved table names that later reads put into their statements.
 * Statements with variables go through ExecOn, which leaves their out-values in params_ until the
 * next run, those of a logon included. A session must be adopted before it or its dialect is asked
 * for.
 */
#include "db/main_data_module.h"

#include <cstdint>
#include <limits>
#include <random>

#include "db/dialect.h"
#include "db/engines.h"
#include "db/ora_script.h"
#include "db/sql_text.h"
#include "platform/errors.h"

namespace korvex::db {
namespace {

TdmMain* g_data_module = nullptr;

constexpr std::string_view kResult = "result";
constexpr std::string_view kSettingsTable = "dict_setting";

int32_t RandomSeed() {
  std::random_device device;
  std::uniform_int_distribution<int32_t> distribution(std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max());
  return distribution(device);
}

}  // namespace

TdmMain::TdmMain() : settings_table_(kSettingsTable) {}

TdmMain::TdmMain(std::unique_ptr<Session> session) : settings_table_(kSettingsTable) {
  Adopt(std::move(session));
}

TdmMain::~TdmMain() {
  // The script component refers to the session, so it goes first.
  script_.reset();
  session_.reset();
}

void TdmMain::Adopt(std::unique_ptr<Session> session) {
  Check(session != nullptr);
  session->SetLogonUsername({});
  session->SetLogonPassword({});
  session->SetLogonDatabase({});
  session->SetConnected(false);
  session->SetRollbackOnDisconnect(true);
  session->AfterLogOn = [this](Session& connected) { RunAfterLogon(connected); };
  // Dropping the component also makes the next OraScript() call build one on the new session; a
  // reference taken earlier is dead from here on.
  script_.reset();
  session_ = std::move(session);
}

void TdmMain::SelectEngine(std::string_view engine) {
  Adopt(CreateSession(engine));
}

Session& TdmMain::ossnMain() {
  Check(session_ != nullptr);
  return *session_;
}

const Dialect& TdmMain::GetDialect() {
  return ossnMain().GetDialect();
}

// The actions and the two names go to the session as one list, which it may send in one round
// trip; a failure among them fails the logon as it would alone.
void TdmMain::RunAfterLogon(Session& session) {
  const Dialect& dialect = session.GetDialect();
  std::vector<std::string> statements = dialect.AfterLogonStatements();
  // Results are read by position, and the name lookups follow the actions: with 3 actions and both
  // lookups present, the settings are results[3] and the report tables results[4], or results[3]
  // without a settings lookup.
  const size_t actions = statements.size();
  const std::string settings = dialect.SettingsTableStatement();
  const std::string report = dialect.ReportTablesStatement();
  for (const std::string* statement : {&settings, &report}) {
    if (!statement->empty())
      statements.push_back(*statement);
  }
  // Back to the plain names first, so that names from an earlier logon cannot outlive a lookup
  // that fails or finds nothing.
  settings_table_ = std::string(kSettingsTable);
  report_tables_ = {};
  const std::vector<ExecResult> results = session.ExecuteOwn(statements);
  size_t next = actions;
  if (!settings.empty()) {
    if (std::string resolved = results[next++].FirstValue(kResult).value_or(""); !resolved.empty())
      settings_table_ = std::move(resolved);
  }
  if (!report.empty())
    ResolveReportTables(results[next]);
  try {
    ExecOn(session, dialect.SeedStatement(), {std::to_string(RandomSeed())});
  } catch (const std::exception&) {
    // Seeding the server's generator is a nicety; a logon never fails for it.
  }
  // Unlike the seeding, a failure here leaves the function before the commit, so a read-only
  // request is not silently dropped.
  if (read_only_) {
    for (const std::string& statement : dialect.ReadOnlyStatements())
      ExecOn(session, statement, {});
  }
  // Session settings are transactional in PostgreSQL: a later rollback must not undo them.
  session.Commit();
}

void TdmMain::ResolveReportTables(const ExecResult& result) {
  for (size_t i = 0; i < result.columns.size() && !result.rows.empty(); ++i) {
    if (const std::optional<std::string>& qualified = result.rows.front()[i])
      report_tables_.Resolve(result.columns[i], *qualified);
  }
}

std::string TdmMain::ExecWithVariables(std::string_view statement,
                                       const std::vector<std::string>& values) {
  return ExecOn(ossnMain(), statement, values);
}

std::string TdmMain::ExecOn(Session& session, std::string_view statement,
                            const std::vector<std::string>& values) {
  std::vector<std::string> names = FindVariables(statement);
  Variables variables;
  for (const std::string& name : names)
    variables.Declare(name);
  // The count alone decides: two values for a two-variable statement are taken in order, even if
  // meant as one name/value pair. In a pair list an unknown name is skipped, and so is a last name
  // without a value.
  if (values.size() == names.size()) {
    for (size_t i = 0; i < names.size(); ++i)
      variables.All()[i].value = values[i];
  } else {
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
      if (Variable* variable = variables.Find(values[i]))
        variable->value = values[i + 1];
    }
  }
  bool result_is_variable = variables.Find(kResult) != nullptr;
  if (!result_is_variable)
    variables.Declare(std::string(kResult));

  // Filled with nulls before the run, so that after a throw Params() shows this statement's names
  // and not the previous one's values.
  params_.clear();
  for (const std::string& name : names)
    params_.emplace_back(name, std::nullopt);
  ExecResult outcome = session.Execute(statement, &variables);
  for (auto& [name, value] : params_)
    value = variables.Get(name);
  if (!result_is_variable && outcome.ColumnIndex(kResult) >= 0) {
    params_.emplace_back(std::string(kResult), variables.Get(kResult));
  }
  return variables.Get(kResult).value_or("");
}

std::string TdmMain::ReadDictSetting(std::string_view setting_id) {
  const Dialect& dialect = GetDialect();
  try {
    return ExecWithVariables(dialect.ReadDictSettingStatement(settings_table_),
                             {"result", "", "setting_name", std::string(setting_id)});
  } catch (const DatabaseError& error) {
    if (dialect.IsRunTimeError(error))
      return {};
    throw;
  }
}

bool TdmMain::IsDatabaseOpen() {
  // The qualifier is needed, because inside the class the member of the same name hides the
  // namespace's functions.
  return db::IsDatabaseOpen(GetDialect().EngineName());
}

bool IsDatabaseOpen(std::string_view engine) {
  return IsDatabaseOpen(*CreateSession(engine));
}

bool IsDatabaseOpen(Session& probe) {
  probe.SetLogonUsername(std::string(kProbeLogon));
  probe.SetLogonPassword(std::string(kProbeLogon));
  probe.SetLogonDatabase({});
  try {
    probe.Connect();
  } catch (const std::exception& error) {
    int code = 0;
    // A refused logon (1017) shows that the server answers, so it counts as open, and so does an
    // error without a number; 1033 alone gives false.
    return !(GetOraErrorCode(error, code) && code == kOraInitOrShutdown);
  }
  return true;
}

TcOraScript& TdmMain::OraScript() {
  if (!script_)
    script_ = std::make_unique<TcOraScript>(ossnMain());
  return *script_;
}

TdmMain& dmMain() {
  Check(g_data_module != nullptr);
  return *g_data_module;
}

bool HasDataModule() {
  return g_data_module != nullptr;
}

ScopedDataModule::ScopedDataModule(TdmMain& module) : previous_(g_data_module) {
  // Guards nest: with A installed and then B, the end of B brings A back, provided they end in
  // reverse order.
  g_data_module = &module;
}

ScopedDataModule::~ScopedDataModule() {
  g_data_module = previous_;
}

}  // namespace korvex::db
