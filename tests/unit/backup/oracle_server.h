// An Oracle "server" without Oracle: a session that answers the statements the backup sends with
// rows, in the columns Oracle names them, and a file tree laid out as an installation lays it out
// (the home with its dbs folder, the data, redo log, control and temporary files elsewhere).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/temp_folder.h"
#include "backup/oracle/oracle_backup_engine.h"
#include "db/database_error.h"
#include "db/oracle/oracle_dialect.h"
#include "db/session.h"

namespace korvex::test {

// Answers each statement it knows with its rows, in the columns Oracle names them.
class AnsweringSession : public db::Session {
 public:
  // A server that cannot be connected: Connect fails as without a listener.
  bool unreachable = false;

  const db::Dialect& GetDialect() const override { return dialect_; }
  void Connect() override {
    if (unreachable)
      throw db::DatabaseError("ORA-12541: TNS:no listener", 12541);
    connected_ = true;
  }
  void Disconnect() override { connected_ = false; }
  bool Connected() const override { return connected_; }
  db::ExecResult Execute(std::string_view sql, db::Variables*) override {
    sent.emplace_back(sql);
    auto answer = answers.find(std::string(sql));
    if (answer == answers.end())
      throw db::DatabaseError("ORA-00942: table or view does not exist", 942);
    return answer->second;
  }
  void Commit() override {}
  void Rollback() override {}
  void BreakExecution() override {}
  std::shared_ptr<db::TempLob> CreateTemporaryLob(db::LobKind) override { return nullptr; }

  std::map<std::string, db::ExecResult> answers;
  std::vector<std::string> sent;

 private:
  db::OracleDialect dialect_;
  bool connected_ = true;
};

inline db::ExecResult Rows(std::vector<std::string> columns, std::vector<db::Row> rows) {
  db::ExecResult result;
  result.has_rows = true;
  result.columns = std::move(columns);
  result.column_types.resize(result.columns.size());
  result.rows = std::move(rows);
  return result;
}

// A home with its dbs folder and data files elsewhere, as an Oracle installation lays them out.
struct OracleServerFixture {
  test::TempFolder folder;
  std::string home = folder.Path() + "/product/10.2.0/server";
  std::string oradata = folder.Path() + "/oradata/XE";
  AnsweringSession session;

  OracleServerFixture() {
    for (const char* name : {"system.dbf", "users.dbf", "control.dbf", "temp.dbf"})
      folder.Write("oradata/XE/" + std::string(name), "blocks");
    folder.Write("flash/XE/redo01.log", "redo");
    folder.Write("product/10.2.0/server/dbs/initXE.ora", "spfile=...");
    folder.Write("product/10.2.0/server/dbs/spfileXE.ora", "binary");
    const std::string spfile = home + "/dbs/spfileXE.ora";
    session.answers[kOracleFilesQuery] =
        Rows({"NAME", "GROUP_FILE"}, {{oradata + "/system.dbf", "0"},
                                      {oradata + "/users.dbf ", "0"},
                                      {folder.Path() + "/flash/XE/redo01.log", "1"},
                                      {oradata + "/control.dbf", "2"},
                                      {oradata + "/temp.dbf", "3"},
                                      {spfile, "4"}});
    session.answers[kOracleInformationQuery] =
        Rows({"IS_EXPRESS", "VERSION", "HOST", "DB_NAME"}, {{"1", "10.2.0.1.0", "dbhost", "XE"}});
    session.answers[kOracleHomeQuery] = Rows({"ORA_HOME"}, {{home}});
  }
};

}  // namespace korvex::test
