/*
 * Supplies the Oracle wording of the statements and PL/SQL blocks a run needs, and sorts Oracle
 * error numbers. Nothing here talks to the server or keeps state: a method builds its text from
 * its arguments, and the caller runs it and binds names such as :Seed or :result. The two version
 * blocks end in the same tail, which stores a setting and commits. An empty result means Oracle
 * has no statement for that purpose.
 */
#include "db/oracle/oracle_dialect.h"

#include "db/script_syntax.h"
#include "platform/text.h"

namespace korvex::db {
namespace {

// A value for a '%s' that sits between quotes in the block: QuoteLiteral without its quotes.
std::string LiteralBody(std::string_view value) {
  // Relies on QuoteLiteral putting one quote at each end: a five-character 'abc' gives substr(1,
  // 3), which is abc. Whatever it did to the characters between them is kept.
  std::string quoted = QuoteLiteral(value);
  return quoted.substr(1, quoted.size() - 2);
}

// The update-or-insert tail both version blocks share, from "  update" to "end;".
std::string SetSettingTail(std::string_view table, std::string_view setting_id,
                           std::string_view value) {
  std::string id = LiteralBody(setting_id);
  std::string text = LiteralBody(value);
  // The caller puts "begin" in front. sql%rowcount belongs to the latest SQL statement, so nothing
  // may come between the update and the test. Ids are compared in upper case and inserted in upper
  // case. The commit also makes permanent whatever the session's transaction already held.
  return "  update " + std::string(table) +
         "\r\n"
         "     set setting_value = '" +
         text +
         "'\r\n"
         "   where upper(setting_id) = upper('" +
         id +
         "');\r\n"
         "\r\n"
         "  if sql%rowcount = 0\r\n"
         "  then\r\n"
         "    insert into " +
         std::string(table) +
         "\r\n"
         "      (setting_id, setting_value)\r\n"
         "    values\r\n"
         "      (upper('" +
         id + "'), '" + text +
         "');\r\n"
         "  end if;\r\n"
         "\r\n"
         "  commit;\r\n"
         "\r\n"
         "end;";
}

}  // namespace

std::string_view OracleDialect::EngineName() const {
  return "oracle";
}

std::vector<std::string> OracleDialect::AfterLogonStatements() const {
  // The order matters: setting NLS_TERRITORY resets the date format to the territory's default, so
  // nls_date_format has to come after it.
  return {"alter session set nls_sort=UKRAINIAN", "alter session set nls_date_language=UKRAINIAN",
          "alter session set NLS_TERRITORY = UKRAINE",
          "alter session set nls_date_format='dd.mm.yyyy hh24:mi:ss'"};
}

std::string OracleDialect::SeedStatement() const {
  // PL/SQL has no static ALTER SESSION, hence execute immediate. The identifier is the user name,
  // an underscore and twelve digits of the server's time, down to the minute.
  return "begin\r"
         "  execute immediate 'alter session set tracefile_identifier='||user||'_'||"
         "to_char(sysdate, 'yyyymmddhh24mi');\r"
         "  dbms_random.initialize(:Seed);\r"
         "end;";
}

// The Oracle texts keep the table's name as the product's own sessions write it.
std::string OracleDialect::SettingsTableStatement() const {
  return {};
}

std::string OracleDialect::ReadDictSettingStatement(std::string_view table) const {
  // A missing row, several matching rows and a blank value all give null. An error in compiling
  // the block, such as an unknown table, is outside the handler's reach and still comes to the
  // caller.
  return "  begin\r"
         "    select trim(setting_value)\r"
         "    into :result\r"
         "    from " +
         std::string(table) +
         "\r"
         "    where upper(setting_id)=upper(:setting_name);\r"
         "  exception\r"
         "    when others then \r"
         "      :result := null;\r"
         "  end;";
}

bool OracleDialect::IsRunTimeError(const DatabaseError& error) const {
  int number = error.Number();
  // The block catches what happens inside it; a broken, cancelled or ended session is not that.
  for (int session_error : {1012, 1013, 1089, 1092, 3113, 3114}) {
    if (number == session_error)
      return false;
  }
  // 6550 is a PL/SQL compilation error and 900 to 999 are mostly errors in the statement itself,
  // so the block never began. 942 (no such table) gives false, 1403 (no data found) gives true.
  return number != 6550 && !(number >= 900 && number <= 999);
}

std::string OracleDialect::SessionCountStatement() const {
  // v$session keeps ordinary user names in upper case, hence upper() on the bind. Killed sessions
  // can stay listed for a while, so they are left out. The asking session counts too when it
  // belongs to that user.
  return "select count(*) us from   v$session v where       v.USERNAME = upper(:user_name) and "
         "     v.STATUS != 'KILLED'";
}

// The Windows program knows no installer lock; on Oracle the session count alone still guards.
std::string OracleDialect::InstallerLockStatement() const {
  return {};
}

std::string OracleDialect::InstallerLockHolderStatement() const {
  // With no lock statement there is no holder to look up.
  return {};
}

// Oracle has no session-wide read-only setting (SET TRANSACTION READ ONLY ends with the next
// commit), so a plan is not offered there.
std::vector<std::string> OracleDialect::ReadOnlyStatements() const {
  return {};
}

// Oracle runs DDL outside the transaction by itself: nothing a script holds fails for that.
std::string OracleDialect::NonTransactionalCommand(const std::vector<std::string>&) const {
  return {};
}

std::string OracleDialect::FolderStartedBlock(std::string_view table, std::string_view version,
                                              std::string_view update_id) const {
  // The tail takes the id before the value, the reverse of this method's parameters: version is
  // stored under update_id.
  return "begin\r\n" + SetSettingTail(table, update_id, version);
}

std::string OracleDialect::VersionInstalledBlock(std::string_view table, std::string_view update_id,
                                                 std::string_view version,
                                                 std::string_view program_id) const {
  // Removes the row FolderStartedBlock wrote for update_id and stores the version under
  // program_id, with one commit for both. The delete must stay ahead of the tail, whose row count
  // test follows its own update. Should both ids be equal, the update finds no row and the insert
  // puts it back.
  return "begin\r\n"
         "delete from " +
         std::string(table) + " d where upper(d.setting_id) = upper('" + LiteralBody(update_id) +
         "') ;\r\n\r\n" + SetSettingTail(table, program_id, version);
}

std::vector<std::string> OracleDialect::ServiceScriptTable() const {
  // Entries after the first are a file name, "##" and a block. Adjacent literals join into one
  // entry, so a comma belongs only at an entry's end. Scripts 851 and 852 skip an object that
  // fails, while 850 and 940 stop at it. Moving a table leaves its indexes unusable, so the
  // rebuild in 852 has to follow 851.
  return {
      "7",
      "850_move_index.sql##declare cursor c is select ui.* from user_indexes ui, user_tables ut "
      "where ui.index_type not in ('LOB', 'IOT - TOP') and ut.table_name = ui.table_name and "
      "ui.tablespace_name not in ('QRT_INDEX') and ut.temporary = 'N'; v c%rowtype; begin open c; "
      "loop fetch c into v; exit when c%notfound; dbms_output.put_line(v.index_name); execute "
      "immediate 'ALTER INDEX '||v.table_owner||'.'||v.index_name||' REBUILD ' || ' LOGGING'|| ' "
      "PCTFREE '||v.pct_free|| ' INITRANS '||v.ini_trans|| ' MAXTRANS '||v.max_trans|| ' "
      "TABLESPACE QRT_INDEX'; end loop; close c; end;",
      "851_move_blobfiled_into_other_tablespace.sql##declare cursor c is select ul.table_name, "
      "ul.column_name, ul.tablespace_name from user_lobs ul where ul.tablespace_name <> "
      "'QRT_BLOB'; v c%rowtype; begin open c; loop fetch c into v; exit when c%notfound; begin "
      "execute immediate 'alter table ' || v.table_name || ' move lob(' || v.column_name || ') "
      "store as (tablespace qrt_blob)'; exception when others then null; end; end loop; close c; "
      "end;",
      "852_rebuild_all_index.sql##declare cursor c is select * from all_indexes where owner = "
      "user; v c%rowtype; begin open c; loop fetch c into v; exit when c%notfound; begin execute "
      "immediate 'ALTER INDEX '||v.owner||'.'||v.index_name||' REBUILD '; exception when others "
      "then null; end; end loop; close c; end;",
      "930_obj_recompile.sql##begin dbms_utility.compile_schema(user); end;",
      "940_analyze_table_zyd.sql##begin for c in (select table_name from user_tables) loop "
      "execute immediate 'analyze table '||c.table_name||' compute statistics'; end loop; end;",
      "960_purge_recyclebin.sql##begin execute immediate ('purge recyclebin'); end;",
  };
}

std::string OracleDialect::BlobUpdateStatement(std::string_view table, std::string_view column,
                                               std::string_view condition) const {
  // Names of tables and columns cannot be bound, so they are checked before they become part of
  // the text.
  CheckSqlIdentifier(table, "таблиці");
  CheckSqlIdentifier(column, "стовпця");
  // The content travels through the bind :blob_field. Unlike the version blocks this one does not
  // commit, and a condition that matches no row raises no error.
  return "begin\r  update " + std::string(table) + "\r  set    " + std::string(column) +
         " = :blob_field\r  where  " + std::string(condition) + ";\rend;";
}

std::string OracleDialect::OptimizerGoalStatement() const {
  return "alter session set optimizer_goal = choose";
}

std::string OracleDialect::CommandLineTool() const {
  return "sqlplus";
}

const ScriptSyntax& OracleDialect::Syntax() const {
  return SqlPlusScriptSyntax();
}

}  // namespace korvex::db
