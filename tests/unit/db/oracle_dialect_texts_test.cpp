// The Oracle dialect's texts as the Oracle server receives them, byte for byte: after-logon
// actions, the seed block, the settings read, the session count, the version records (with their
// one mend: the setting id matched without regard to letter case), the BLOB update and the service
// scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/oracle/oracle_dialect.h"

namespace korvex::db {
namespace {

using ::testing::ElementsAre;

// The actual text is built while the case table is being filled, so the comparison loop is left
// with two plain strings and a label that names the failing text.
struct TextCase {
  std::string label;
  std::string actual;
  std::string expected;
};

// Whole strings are compared, so one changed blank or line break fails a case. The settings read,
// the seed and the BLOB update break their lines with a lone CR, while the two version blocks use
// CR LF. The bind names, such as :result, :setting_name, :Seed and :blob_field, are part of the
// text, and a caller has to bind exactly these. Mind the argument order: FolderStartedBlock takes
// the version before the setting id, but VersionInstalledBlock takes the id to delete, then the
// version, then the id to write. In both blocks the insert depends on sql%rowcount, so no other
// SQL may come between it and the update.
TEST(OracleDialectTexts, AreTheTextsTheServerReceives) {
  const OracleDialect dialect;
  const TextCase cases[] = {
      {"settings read", dialect.ReadDictSettingStatement("dict_setting"),
       "  begin\r"
       "    select trim(setting_value)\r"
       "    into :result\r"
       "    from dict_setting\r"
       "    where upper(setting_id)=upper(:setting_name);\r"
       "  exception\r"
       "    when others then \r"
       "      :result := null;\r"
       "  end;"},
      {"seed", dialect.SeedStatement(),
       "begin\r"
       "  execute immediate 'alter session set tracefile_identifier='||user||'_'||to_char(sysdate, "
       "'yyyymmddhh24mi');\r"
       "  dbms_random.initialize(:Seed);\r"
       "end;"},
      {"optimizer goal", dialect.OptimizerGoalStatement(),
       "alter session set optimizer_goal = choose"},
      {"session count", dialect.SessionCountStatement(),
       "select count(*) us from   v$session v where       v.USERNAME = upper(:user_name) and      "
       "v.STATUS != 'KILLED'"},
      {"folder started",
       dialect.FolderStartedBlock("dict_setting", "1.0.0.5", "UPDATE_VERSION_ORVA"),
       "begin\r\n"
       "  update dict_setting\r\n"
       "     set setting_value = '1.0.0.5'\r\n"
       "   where upper(setting_id) = upper('UPDATE_VERSION_ORVA');\r\n"
       "\r\n"
       "  if sql%rowcount = 0\r\n"
       "  then\r\n"
       "    insert into dict_setting\r\n"
       "      (setting_id, setting_value)\r\n"
       "    values\r\n"
       "      (upper('UPDATE_VERSION_ORVA'), '1.0.0.5');\r\n"
       "  end if;\r\n"
       "\r\n"
       "  commit;\r\n"
       "\r\n"
       "end;"},
      {"version installed",
       dialect.VersionInstalledBlock("dict_setting", "UPDATE_VERSION_ORVA", "1.0.0.6",
                                     "PROGRAM_VERSION_ORVA"),
       "begin\r\n"
       "delete from dict_setting d where upper(d.setting_id) = upper('UPDATE_VERSION_ORVA') ;\r\n"
       "\r\n"
       "  update dict_setting\r\n"
       "     set setting_value = '1.0.0.6'\r\n"
       "   where upper(setting_id) = upper('PROGRAM_VERSION_ORVA');\r\n"
       "\r\n"
       "  if sql%rowcount = 0\r\n"
       "  then\r\n"
       "    insert into dict_setting\r\n"
       "      (setting_id, setting_value)\r\n"
       "    values\r\n"
       "      (upper('PROGRAM_VERSION_ORVA'), '1.0.0.6');\r\n"
       "  end if;\r\n"
       "\r\n"
       "  commit;\r\n"
       "\r\n"
       "end;"},
      {"BLOB update", dialect.BlobUpdateStatement("report_blob", "blob_data", "report_id = :key_1"),
       "begin\r"
       "  update report_blob\r"
       "  set    blob_data = :blob_field\r"
       "  where  report_id = :key_1;\r"
       "end;"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each text that differs.
  for (const TextCase& c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.label;
  EXPECT_EQ(dialect.EngineName(), "oracle");
  EXPECT_EQ(dialect.CommandLineTool(), "sqlplus");
}

// ElementsAre checks the number of statements as well as their order. The order matters on the
// server: setting NLS_TERRITORY resets the session's date format to the territory's default, so
// nls_date_format has to come after it or the dd.mm.yyyy hh24:mi:ss format would be lost.
TEST(OracleDialectTexts, AfterLogonActionsComeInTheirOrder) {
  EXPECT_THAT(OracleDialect().AfterLogonStatements(),
              ElementsAre("alter session set nls_sort=UKRAINIAN",
                          "alter session set nls_date_language=UKRAINIAN",
                          "alter session set NLS_TERRITORY = UKRAINE",
                          "alter session set nls_date_format='dd.mm.yyyy hh24:mi:ss'"));
}

// The version and the setting id are written into the block as literals, not bound, so a quote
// inside them must be doubled or it would end the literal early. Here 1.0'5 becomes '1.0''5'.
TEST(OracleDialectTexts, VersionValuesAreQuotedInsideTheirLiterals) {
  std::string block =
      OracleDialect().FolderStartedBlock("dict_setting", "1.0'5", "UPDATE_VERSION_O'RVA");
  EXPECT_THAT(block, ::testing::HasSubstr("set setting_value = '1.0''5'"));
  // The setting id gets the same doubling inside upper('...'), so UPDATE_VERSION_O'RVA still reads
  // as one argument.
  EXPECT_THAT(block, ::testing::HasSubstr("upper(setting_id) = upper('UPDATE_VERSION_O''RVA')"));
}

// The table is a flat list of seven strings: "7" comes first, then six entries, each a script
// name, "##" and the script's text. Code that walks it has to start at index 1 and cut each entry
// at "##". The scripts differ in how they take a failure: 851 and 852 catch errors inside the loop
// and go on with the next object, while 850 and 940 have no handler, so their first failing object
// ends the block.
TEST(OracleDialectTexts, ServiceScriptsAreTheStringTableEntries) {
  EXPECT_THAT(
      OracleDialect().ServiceScriptTable(),
      ElementsAre(
          "7",
          "850_move_index.sql##"
          "declare cursor c is select ui.* from user_indexes ui, user_tables ut where "
          "ui.index_type not in ('LOB', 'IOT - TOP') and ut.table_name = ui.table_name and "
          "ui.tablespace_name not in ('QRT_INDEX') and ut.temporary = 'N'; v c%rowtype; begin open "
          "c; loop fetch c into v; exit when c%notfound; dbms_output.put_line(v.index_name); "
          "execute immediate 'ALTER INDEX '||v.table_owner||'.'||v.index_name||' REBUILD ' || ' "
          "LOGGING'|| ' PCTFREE '||v.pct_free|| ' INITRANS '||v.ini_trans|| ' MAXTRANS "
          "'||v.max_trans|| ' TABLESPACE QRT_INDEX'; end loop; close c; end;",
          "851_move_blobfiled_into_other_tablespace.sql##"
          "declare cursor c is select ul.table_name, ul.column_name, ul.tablespace_name from "
          "user_lobs ul where ul.tablespace_name <> 'QRT_BLOB'; v c%rowtype; begin open c; loop "
          "fetch c into v; exit when c%notfound; begin execute immediate 'alter table ' || "
          "v.table_name || ' move lob(' || v.column_name || ') store as (tablespace qrt_blob)'; "
          "exception when others then null; end; end loop; close c; end;",
          "852_rebuild_all_index.sql##"
          "declare cursor c is select * from all_indexes where owner = user; v c%rowtype; begin "
          "open c; loop fetch c into v; exit when c%notfound; begin execute immediate 'ALTER INDEX "
          "'||v.owner||'.'||v.index_name||' REBUILD '; exception when others then null; end; end "
          "loop; close c; end;",
          "930_obj_recompile.sql##"
          "begin dbms_utility.compile_schema(user); end;",
          "940_analyze_table_zyd.sql##"
          "begin for c in (select table_name from user_tables) loop execute immediate 'analyze "
          "table '||c.table_name||' compute statistics'; end loop; end;",
          "960_purge_recyclebin.sql##"
          "begin execute immediate ('purge recyclebin'); end;"));
}

}  // namespace
}  // namespace korvex::db
