// The PostgreSQL dialect: the program's statements in PostgreSQL's words. Session settings are
// transactional in PostgreSQL, so whoever runs the after-logon statements commits after them.
// Version records are PL/pgSQL DO blocks followed by a "commit;" command, for the script
// component, which stops at a failed block ("set exitonerror on" first) so that its commit runs
// only after the block succeeded; values enter them as quoted literals, the settings table its
// schema-qualified name. Syntax() lives beside the script component's
// rules (postgres_script_syntax.cpp).
#pragma once

#include "db/dialect.h"

namespace korvex::db {

class PostgresDialect : public Dialect {
 public:
  std::string_view EngineName() const override;
  std::vector<std::string> AfterLogonStatements() const override;
  std::string SeedStatement() const override;
  std::string SettingsTableStatement() const override;
  std::string ReadDictSettingStatement(std::string_view table) const override;
  // True except for SQLSTATE classes 42 (syntax, missing table or column, privileges) and 3F
  // (missing schema), which mean the statement cannot run at all, and for a lost connection,
  // a cancel or a shutdown (no SQLSTATE, classes 08 and 57).
  bool IsRunTimeError(const DatabaseError& error) const override;
  std::string SessionCountStatement() const override;
  std::string InstallerLockStatement() const override;
  std::string InstallerLockHolderStatement() const override;
  std::vector<std::string> ReadOnlyStatements() const override;
  std::string NonTransactionalCommand(const std::vector<std::string>& words) const override;
  std::string FolderStartedBlock(std::string_view table, std::string_view version,
                                 std::string_view update_id) const override;
  std::string VersionInstalledBlock(std::string_view table, std::string_view update_id,
                                    std::string_view version,
                                    std::string_view program_id) const override;
  std::vector<std::string> ServiceScriptTable() const override;
  std::string BlobUpdateStatement(std::string_view table, std::string_view column,
                                  std::string_view condition) const override;
  const ScriptSyntax& Syntax() const override;
  std::string CommandLineTool() const override;

  // Report archives (the file of that name beside this one).
  std::string ReportTablesStatement() const override;
  std::string PackageCallStatement(const PackageCall& call) const override;

 private:
  // The expression that names a table as the search path finds it, qualified with its schema
  // and quoted as needed; null when there is none.
  static std::string ResolvedTableName(std::string_view table);
};

}  // namespace korvex::db
