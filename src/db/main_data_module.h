// The main data module: the one session the whole update runs on (`ossnMain`), its after-logon
// actions, the statement helper with named variables, the reader of the product's settings table
// dict_setting, and the shared script component. One module exists per process (dmMain()); tests
// install their own for their lifetime with ScopedDataModule.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/dialect.h"
#include "db/session.h"

namespace korvex::db {

class TcOraScript;

// The main session's configuration. What PostgreSQL has a counterpart for is applied here; the
// rest of the product's data-module settings has none and is deliberately a no-op:
//   RollbackOnDisconnect on  applied (Adopt): work not committed at logoff is rolled back.
//   string values untrimmed  every backend hands values back with their trailing blanks.
//   optimizer goal "choose"  no-op: PostgreSQL's planner has no goal to choose.
//   statement cache of 40    no-op: statements run unnamed, so there is nothing to reuse.
//   message table            "dict_messages" serves datasets that translate constraint messages;
//                            none exists in this build.
//   Debug, DebugChild off    no-op: there is no statement debugging.
//   SQL trace unchanged      the trace step of the after-logon actions never runs.
class TdmMain {
 public:
  // Without a session: the engine is chosen later (SelectEngine), when the patch parameters are
  // read.
  TdmMain();
  // Over a given session. Creation clears its logon values and leaves it disconnected.
  explicit TdmMain(std::unique_ptr<Session> session);
  ~TdmMain();
  TdmMain(const TdmMain&) = delete;
  TdmMain& operator=(const TdmMain&) = delete;

  // Replaces the session by a new, disconnected one of the named engine (see engines.h).
  void SelectEngine(std::string_view engine);
  bool HasSession() const { return session_ != nullptr; }
  // With read-only set, every logon from then on ends with the dialect's read-only statements.
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  // The main session; AssertionError when no engine was selected yet.
  Session& ossnMain();
  const Dialect& GetDialect();

  // Runs one statement with its ":variables" declared as strings. When `values` has one entry per
  // variable they go in order of appearance, otherwise they are read as name/value pairs. Answers
  // the out-value of the variable "result" (empty when there is none); every variable's out-value
  // is kept in Params() until the next call. A statement without ":result" may answer a column
  // "result" instead (PostgreSQL has no out-variables); it then appears in Params() too.
  std::string ExecWithVariables(std::string_view statement,
                                const std::vector<std::string>& values = {});
  const std::vector<std::pair<std::string, std::optional<std::string>>>& Params() const {
    return params_;
  }

  // The trimmed value of a setting, matched without regard to letter case; empty for a missing id,
  // several rows or an error while the read runs. A read that cannot run at all (no table) raises.
  std::string ReadDictSetting(std::string_view setting_id);
  // The product's settings table as the last logon resolved it (Dialect::SettingsTableStatement),
  // "dict_setting" when the engine needs no resolution or the table was not found then.
  const std::string& SettingsTable() const { return settings_table_; }

  // The product's report tables as the last logon resolved them (Dialect::ReportTablesStatement).
  const ReportTables& GetReportTables() const { return report_tables_; }

  // False only while the server starts up or shuts down (probed with a separate session and a
  // dummy logon that no database accepts).
  bool IsDatabaseOpen();

  // The shared script component, bound to the main session, made on first use.
  TcOraScript& OraScript();
  // Whether OraScript() made the component already (asking does not make it).
  bool HasOraScript() const { return script_ != nullptr; }

 private:
  void Adopt(std::unique_ptr<Session> session);
  void RunAfterLogon(Session& session);
  void ResolveReportTables(const ExecResult& result);
  std::string ExecOn(Session& session, std::string_view statement,
                     const std::vector<std::string>& values);

  std::unique_ptr<Session> session_;
  std::unique_ptr<TcOraScript> script_;
  ReportTables report_tables_;
  std::vector<std::pair<std::string, std::optional<std::string>>> params_;
  std::string settings_table_;
  bool read_only_ = false;
};

// The user name and password of the readiness probe; no database has such a user.
inline constexpr std::string_view kProbeLogon = "QWERTYUIOP";

// The readiness probe of the local default server of an engine, without a data module.
bool IsDatabaseOpen(std::string_view engine);
// The same through a new disconnected `probe` session of that engine.
bool IsDatabaseOpen(Session& probe);

// The process's data module. AssertionError when none is installed.
TdmMain& dmMain();
bool HasDataModule();

// Makes `module` the process's data module for the guard's lifetime (the previous one after it).
class ScopedDataModule {
 public:
  explicit ScopedDataModule(TdmMain& module);
  ~ScopedDataModule();
  ScopedDataModule(const ScopedDataModule&) = delete;
  ScopedDataModule& operator=(const ScopedDataModule&) = delete;

 private:
  TdmMain* previous_;
};

}  // namespace korvex::db
