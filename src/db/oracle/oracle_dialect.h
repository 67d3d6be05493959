// The Oracle dialect: the Windows program's statement texts, byte for byte (PL/SQL blocks with
// their lone-CR or CR LF line breaks), with one mend: the version records match the setting id
// without regard to letter case, as every reader of dict_setting does. Syntax() lives beside the
// script component's rules (oracle_script_syntax.cpp).
#pragma once

#include "db/dialect.h"

namespace korvex::db {

class OracleDialect : public Dialect {
 public:
  std::string_view EngineName() const override;
  std::vector<std::string> AfterLogonStatements() const override;
  std::string SeedStatement() const override;
  std::string SettingsTableStatement() const override;
  std::string ReadDictSettingStatement(std::string_view table) const override;
  // False for errors that keep a block from compiling (ORA-06550 and the ORA-009xx parse errors)
  // and for a lost, cancelled or ended session; everything else arose while the block ran.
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
  // The session's optimizer goal, set at every logon before the after-logon actions.
  std::string OptimizerGoalStatement() const;

  // Report archives (the file of that name beside this one).
  std::string ReportTablesStatement() const override;
  std::string PackageCallStatement(const PackageCall& call) const override;
};

}  // namespace korvex::db
