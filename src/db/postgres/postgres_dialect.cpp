#include "db/postgres/postgres_dialect.h"

#include <algorithm>

namespace korvex::db {
namespace {

// A DO block around `body`, its dollar quote chosen so that no value inside the body can end it.
std::string DoBlock(const std::string& body) {
  std::string tag = "$korvex$";
  for (int n = 1; body.find(tag) != std::string::npos; ++n) {
    tag = "$korvex" + std::to_string(n) + "$";
  }
  return "do " + tag + "\n" + body + tag + ";\n";
}

// A DO block and the commit after it as one unit: the script stops at a failed block, so its
// commit never makes the work before it permanent without the block's own rows.
std::string CommittedBlock(const std::string& body) {
  return "set exitonerror on\n" + DoBlock(body) + "commit;\n";
}

// Sets a setting (matched without regard to case), inserting it upper-cased when missing.
std::string SetSettingStatements(std::string_view table, std::string_view setting_id,
                                 std::string_view value) {
  std::string id = QuoteLiteral(setting_id);
  std::string text = QuoteLiteral(value);
  return "  update " + std::string(table) +
         "\n"
         "     set setting_value = " +
         text +
         "\n"
         "   where upper(setting_id) = upper(" +
         id +
         ");\n"
         "\n"
         "  if not found\n"
         "  then\n"
         "    insert into " +
         std::string(table) +
         "\n"
         "      (setting_id, setting_value)\n"
         "    values\n"
         "      (upper(" +
         id + "), " + text +
         ");\n"
         "  end if;\n";
}

// The tables of the current user outside the system schemas and other sessions' temporary ones.
constexpr const char* kOwnTablesCondition =
    "       and c.relowner = (select oid from pg_roles where rolname = current_user)\n"
    "       and n.nspname not in ('pg_catalog', 'information_schema')\n"
    "       and not pg_is_other_temp_schema(n.oid)\n";

// Reindexes every index of the user's tables; an index that fails is left as it is. REINDEX
// INDEX (unlike REINDEX SCHEMA or CONCURRENTLY) runs inside the session's transaction.
std::string RebuildIndexesScript() {
  return CommittedBlock(std::string("declare\n"
                                    "  r record;\n"
                                    "begin\n"
                                    "  for r in\n"
                                    "    select n.nspname, x.relname\n"
                                    "      from pg_index i\n"
                                    "      join pg_class x on x.oid = i.indexrelid\n"
                                    "      join pg_class c on c.oid = i.indrelid\n"
                                    "      join pg_namespace n on n.oid = x.relnamespace\n"
                                    "     where true\n") +
                        kOwnTablesCondition +
                        "  loop\n"
                        "    begin\n"
                        "      execute format('reindex index %I.%I', r.nspname, r.relname);\n"
                        "    exception\n"
                        "      when others then null;\n"
                        "    end;\n"
                        "  end loop;\n"
                        "end;\n");
}

// Gathers statistics for every table of the user; an error stops the block.
std::string AnalyzeTablesScript() {
  return CommittedBlock(std::string("declare\n"
                                    "  r record;\n"
                                    "begin\n"
                                    "  for r in\n"
                                    "    select n.nspname, c.relname\n"
                                    "      from pg_class c\n"
                                    "      join pg_namespace n on n.oid = c.relnamespace\n"
                                    "     where c.relkind in ('r', 'm', 'p')\n") +
                        kOwnTablesCondition +
                        "  loop\n"
                        "    execute format('analyze %I.%I', r.nspname, r.relname);\n"
                        "  end loop;\n"
                        "end;\n");
}

// The advisory lock keys of the installer (two 32-bit keys: "KVXI" and the lock's number): the
// run lock, held by the one installer that runs a patch, and the mark that every installer
// session holds shared.
constexpr const char* kLockClass = "1263949897";
constexpr const char* kRunLock = "1";
constexpr const char* kInstallerMark = "2";

// The server processes that hold one of the installer's advisory locks in this database. The
// functions under the views pg_locks and pg_stat_activity: planning the views' joins costs a
// fresh session more than the count itself.
std::string LockHolders(const char* lock) {
  return std::string(
             "select l.pid from pg_lock_status() l\n"
             "  where l.locktype = 'advisory' and l.granted\n"
             "    and l.database = (select oid from pg_database where datname = "
             "current_database())\n"
             "    and l.classid = ") +
         kLockClass + " and l.objid = " + lock + " and l.objsubid = 2";
}

}  // namespace

std::string_view PostgresDialect::EngineName() const {
  return "postgresql";
}

// Dates read and print day first ("20.12.2024 22:15:00"), as the product's Oracle sessions
// do with 'dd.mm.yyyy hh24:mi:ss'. The shared advisory lock marks the session as an installer's
// (session-level: a rollback keeps it, the session's end drops it).
std::vector<std::string> PostgresDialect::AfterLogonStatements() const {
  return {
      "set datestyle to 'German, DMY'", "set application_name to 'korvex'",
      std::string("select pg_advisory_lock_shared(") + kLockClass + ", " + kInstallerMark + ")"};
}

// setseed takes a value in [-1, 1]: the signed 32-bit seed scaled down.
std::string PostgresDialect::SeedStatement() const {
  return "select setseed(cast(:Seed as float8) / 2147483648.0)";
}

// A new session has no temporary tables yet: the name found is the product's table. The
// identity is format('%I.%I', schema, name) read from the server's caches: a query over
// pg_class and pg_namespace costs a fresh session two milliseconds of planning, this a tenth.
std::string PostgresDialect::ResolvedTableName(std::string_view table) {
  return "(pg_identify_object('pg_class'::regclass, to_regclass(" + QuoteLiteral(table) +
         "), 0)).identity";
}

std::string PostgresDialect::SettingsTableStatement() const {
  return "select " + ResolvedTableName("dict_setting") + " as result";
}

std::string PostgresDialect::ReadDictSettingStatement(std::string_view table) const {
  return "select case when count(*) = 1 then max(trim(setting_value)) end as result\n"
         "  from " +
         std::string(table) +
         "\n"
         " where upper(setting_id) = upper(:setting_name)";
}

// Classes 42 and 3F mean the statement cannot run at all. An error without a SQLSTATE (the
// connection broke) or of class 08 (connection) or 57 (cancel, shutdown) is no answer about the
// setting either: those reach the caller too, as they would from Oracle's block.
bool PostgresDialect::IsRunTimeError(const DatabaseError& error) const {
  std::string_view error_class = std::string_view(error.EngineCode()).substr(0, 2);
  return error_class.size() == 2 && error_class != "42" && error_class != "3F" &&
         error_class != "08" && error_class != "57";
}

// The server keeps one picture of the sessions per transaction; the one-time filter clears it
// first, so a count repeated in the same transaction sees sessions that ended meanwhile. The
// user's name comes from the server's role cache rather than a join with pg_authid.
std::string PostgresDialect::SessionCountStatement() const {
  return "select count(*) as us\n"
         "  from pg_stat_get_activity(null) a\n"
         " where (select pg_stat_clear_snapshot()) is not null\n"
         "   and a.backend_type = 'client backend'\n"
         "   and upper(pg_get_userbyid(a.usesysid)) = upper(:user_name)\n"
         "   and (a.pid = pg_backend_pid() or a.pid not in (" +
         LockHolders(kInstallerMark) + "))";
}

std::string PostgresDialect::InstallerLockStatement() const {
  return std::string("select case when pg_try_advisory_lock(") + kLockClass + ", " + kRunLock +
         ") then 1 else 0 end as locked";
}

std::vector<std::string> PostgresDialect::ReadOnlyStatements() const {
  return {"set default_transaction_read_only to on"};
}

// The statements PostgreSQL refuses inside a transaction block ("cannot run inside a transaction
// block"), by their leading words.
std::string PostgresDialect::NonTransactionalCommand(const std::vector<std::string>& words) const {
  auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
  auto has = [&](const char* wanted) {
    return std::find(words.begin(), words.end(), wanted) != words.end();
  };
  if (word(0) == "VACUUM")
    return "VACUUM";
  if ((word(0) == "CREATE" || word(0) == "DROP") &&
      (word(1) == "DATABASE" || word(1) == "TABLESPACE")) {
    return word(0) + " " + word(1);
  }
  if (word(0) == "ALTER" && word(1) == "SYSTEM")
    return "ALTER SYSTEM";
  bool index = word(1) == "INDEX" || (word(1) == "UNIQUE" && word(2) == "INDEX");
  if ((word(0) == "CREATE" || word(0) == "DROP") && index && has("CONCURRENTLY"))
    return word(0) + " INDEX CONCURRENTLY";
  if (word(0) == "REINDEX" && has("CONCURRENTLY"))
    return "REINDEX CONCURRENTLY";
  return {};
}

std::string PostgresDialect::InstallerLockHolderStatement() const {
  return "select a.pid as pid, host(a.client_addr) as client,\n"
         "       to_char(a.backend_start, 'dd.mm.yyyy hh24:mi:ss') as started\n"
         "  from pg_stat_activity a\n"
         " where (select pg_stat_clear_snapshot()) is not null\n"
         "   and a.pid in (" +
         LockHolders(kRunLock) + ")";
}

std::string PostgresDialect::FolderStartedBlock(std::string_view table, std::string_view version,
                                                std::string_view update_id) const {
  return CommittedBlock("begin\n" + SetSettingStatements(table, update_id, version) + "end;\n");
}

std::string PostgresDialect::VersionInstalledBlock(std::string_view table,
                                                   std::string_view update_id,
                                                   std::string_view version,
                                                   std::string_view program_id) const {
  return CommittedBlock(
      "begin\n"
      "  delete from " +
      std::string(table) +
      "\n"
      "   where upper(setting_id) = upper(" +
      QuoteLiteral(update_id) +
      ");\n"
      "\n" +
      SetSettingStatements(table, program_id, version) + "end;\n");
}

// Of the Oracle maintenance scripts only these two have a PostgreSQL counterpart; tablespace
// moves, schema recompilation and the recycle bin do not exist here. Each ends with a commit,
// as Oracle's DDL commits by itself, so the maintenance outlasts the session; like the version
// records, a block that fails commits nothing.
std::vector<std::string> PostgresDialect::ServiceScriptTable() const {
  return {"3", "852_rebuild_all_index.sql##" + RebuildIndexesScript(),
          "940_analyze_table_zyd.sql##" + AnalyzeTablesScript()};
}

std::string PostgresDialect::BlobUpdateStatement(std::string_view table, std::string_view column,
                                                 std::string_view condition) const {
  CheckSqlIdentifier(table, "таблиці");
  CheckSqlIdentifier(column, "стовпця");
  return "update " + std::string(table) + " set " + std::string(column) + " = :blob_field where " +
         std::string(condition);
}

std::string PostgresDialect::CommandLineTool() const {
  return "psql";
}

}  // namespace korvex::db
