// Every statement text and engine-specific name the program uses, per database engine, so the
// engines differ only here and in their Session backend. The Oracle dialect carries the Windows
// program's texts unchanged; the PostgreSQL dialect does the same work in PostgreSQL's words.
//
// Texts that embed values (versions, setting ids) quote them as SQL string literals; values
// that are not statement text are bound as variables instead wherever the statement allows it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database_error.h"

namespace korvex::db {

class ScriptSyntax;

// The datasets through which report archives reach the product's report tables.
enum class ReportDataSet {
  Menu,           // rm_menu
  Folder,         // rm_folder
  Form,           // rm_dfm
  Report,         // rm_report
  Pipeline,       // rm_pipeline
  Variables,      // rm_variables
  Links,          // rmfolder_rmdfm
  QueryVariable,  // rm_query_variables
  ReportAccess,   // rm_dfm_access
  FolderAccess,   // rm_folder_access
};

// How a dataset reads its rows and writes them back. The select names one report's rows with the
// variable ":dfm_id" where it reads a report's part only; the insert and update calls take the
// dataset's fields as variables of the same names. A call the product's package lacks is empty.
struct DataSetStatements {
  std::string select;
  std::string insert;
  std::string update;
};

// The product's report tables, each named as the logon found it (qualified with its schema), so
// that a script's search_path or a temporary table of the same name cannot redirect a load. A
// table that was not found, or an engine that needs no resolution, keeps the plain name.
class ReportTables {
 public:
  // The plain names: "rm_menu", "rm_folder", ... "rm_folder_access".
  static const std::vector<std::string>& Names();
  void Resolve(std::string_view plain, std::string qualified);
  // The name to use for a plain one.
  std::string operator()(std::string_view plain) const;

 private:
  std::vector<std::pair<std::string, std::string>> resolved_;
};

// One call of the product's report package "pck_report": the procedure and its arguments in
// order, each a parameter name and the expression passed (a field variable, ":name").
struct PackageCall {
  std::string procedure;
  std::vector<std::pair<std::string, std::string>> arguments;
};
class Dialect;

// The statements of report archives. The engines agree on the selects and the package's calls;
// each dialect words a call in its own syntax (Dialect::PackageCallStatement).
//
// A dataset's select and its insert and update calls on an engine.
DataSetStatements ReportDataSetStatements(const Dialect& dialect, ReportDataSet dataset,
                                          const ReportTables& tables);
// Removes a report as a whole: variable ":i_dfm_id".
PackageCall ReportDeleteCall();
// The package's tidying after a report was loaded (empty LOBs cleared).
PackageCall ReportAfterLoadCall();
// The report a pipeline belongs to: variable ":pipeline_id", result column "report_id".
std::string ReportOfPipelineSelect(const ReportTables& tables);

class Dialect {
 public:
  virtual ~Dialect() = default;

  // "postgresql" or "oracle", as the patch parameter DatabaseEngine names them.
  virtual std::string_view EngineName() const = 0;

  // After-logon actions whose errors reach whoever asked for the connection.
  virtual std::vector<std::string> AfterLogonStatements() const = 0;
  // The seeding statement of the after-logon actions, with the variable ":Seed" (a random 32-bit
  // integer drawn at logon); its errors are ignored.
  virtual std::string SeedStatement() const = 0;

  // Names the product's settings table dict_setting as the logon finds it, qualified with its
  // schema and quoted as needed, in the result column "result" (no row or null when there is no
  // such table); empty when the engine needs no such step. Run once at logon, so that a script
  // that changes the name resolution later (search_path, a temporary table of the same name)
  // cannot redirect the version rows.
  virtual std::string SettingsTableStatement() const = 0;

  // The statements below name the settings table `table` (as resolved at logon, or
  // "dict_setting").

  // Reads one setting of dict_setting: variables ":setting_name" in, ":result" out (the trimmed
  // value; null for a missing id or several rows).
  virtual std::string ReadDictSettingStatement(std::string_view table) const = 0;
  // Whether an error of the settings read arose while it ran (answered as an empty setting) rather
  // than from a statement that cannot be compiled (a missing table), which is raised.
  virtual bool IsRunTimeError(const DatabaseError& error) const = 0;

  // Counts the live sessions of a user: variable ":user_name", result column "US". Sessions of
  // other installers (marked at logon) are not counted: each of them is refused by the installer
  // lock before it changes anything.
  virtual std::string SessionCountStatement() const = 0;

  // The installer lock of the database: one installer runs a patch at a time. Taken for the
  // session's lifetime, so a killed installer leaves no lock behind. Result column "LOCKED": "1"
  // when taken, "0" when another session holds it. Empty when the engine has no such lock.
  virtual std::string InstallerLockStatement() const = 0;
  // The holder of the installer lock: columns "PID" (its server process), "CLIENT" (its address;
  // null for a local socket) and "STARTED" (when it connected); no row when nobody holds it.
  virtual std::string InstallerLockHolderStatement() const = 0;

  // Session settings after the logon that make every later transaction of the session read-only
  // (for a plan that must provably write nothing). Empty when the engine has no such setting.
  virtual std::vector<std::string> ReadOnlyStatements() const = 0;
  // The leading words of a statement that cannot run inside a transaction block on this engine
  // ("CREATE INDEX CONCURRENTLY", "VACUUM"), given its words as StatementWords finds them; empty
  // for any other statement.
  virtual std::string NonTransactionalCommand(const std::vector<std::string>& words) const = 0;

  // The version records of a patch run; each commits, and only when its block succeeded, so a
  // failed record never commits the folder's work without its version. `update_id` and
  // `program_id` are the setting ids, matched without regard to letter case.
  virtual std::string FolderStartedBlock(std::string_view table, std::string_view version,
                                         std::string_view update_id) const = 0;
  virtual std::string VersionInstalledBlock(std::string_view table, std::string_view update_id,
                                            std::string_view version,
                                            std::string_view program_id) const = 0;

  // The built-in service scripts as string-table entries: entry 1 the highest id as decimal text,
  // entries 2.. "name##text".
  virtual std::vector<std::string> ServiceScriptTable() const = 0;

  // Updates one LOB column: variable ":blob_field" holds the LOB, `condition` compares key columns
  // with bound variables. Table and column names are checked identifiers.
  virtual std::string BlobUpdateStatement(std::string_view table, std::string_view column,
                                          std::string_view condition) const = 0;

  // The rules by which the script component splits this engine's scripts.
  virtual const ScriptSyntax& Syntax() const = 0;

  // The engine's command-line tool ("sqlplus", "psql").
  virtual std::string CommandLineTool() const = 0;

  // Report archives (see ReportDataSetStatements above). Report archive values only ever reach
  // these statements as bound variables.
  //
  // Names each report table of ReportTables::Names() as the logon finds it, in a result column
  // of the table's plain name (null when there is no such table); empty when the engine needs no
  // such step. Run once at logon.
  virtual std::string ReportTablesStatement() const = 0;
  // One call of the report package; an empty procedure gives an empty statement.
  virtual std::string PackageCallStatement(const PackageCall& call) const = 0;
};

// Quotes a value as an SQL string literal (single quotes doubled).
std::string QuoteLiteral(std::string_view value);

// Whether a name may be pasted into a statement as a table or column: one identifier or two
// joined by "." (schema.table), each plain (a letter or "_", then letters, digits, "_" and "$")
// or quoted ("Doc Files", a quote inside doubled).
bool IsSqlIdentifier(std::string_view name);
// Throws Error naming `what` (the kind of name in the genitive: "таблиці", "стовпця") unless
// IsSqlIdentifier(name).
void CheckSqlIdentifier(std::string_view name, std::string_view what);

}  // namespace korvex::db
