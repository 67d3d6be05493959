#include "script_generator.h"

#include <random>

namespace korvex::test {
namespace {

// Few ids, so that inserts meet their duplicates and updates and deletes find their rows.
constexpr uint32_t kIds = 8;
constexpr uint32_t kDeferredIds = 3;

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  GeneratedRun Run() {
    GeneratedRun run;
    run.exit_on_error = Chance(4);
    const size_t scripts = Chance(2) ? 1 : 2 + Pick(3);
    for (size_t i = 0; i < scripts; ++i)
      run.scripts.push_back(Script());
    run.stop_before =
        scripts > 1 && Chance(3) ? 1 + Pick(static_cast<uint32_t>(scripts - 1)) : scripts;
    return run;
  }

 private:
  // A number below `n` (mt19937's output is the same everywhere; a distribution's is not).
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  bool Chance(uint32_t one_in) { return Pick(one_in) == 0; }
  std::string Id() { return std::to_string(1 + Pick(kIds)); }

  std::string Script() {
    if (Chance(40))
      return Long();
    std::string script;
    const uint32_t commands = Pick(16);
    for (uint32_t i = 0; i < commands; ++i)
      script += Command();
    if (Chance(6))
      script += "-- the end\n";
    return script;
  }

  // Longer than the session's batches: data changes only, now and then a COMMIT.
  std::string Long() {
    std::string script;
    const uint32_t commands = 190 + Pick(40);
    for (uint32_t i = 0; i < commands; ++i)
      script += Chance(50) ? "commit;\n" : Batchable() + ";\n";
    return script;
  }

  // One command with its end: most often a statement the session batches, a few of them failing.
  std::string Command() {
    const uint32_t kind = Pick(100);
    if (kind < 55)
      return Decorated(Batchable()) + (Chance(8) ? "; " : ";\n");
    if (kind < 68)
      return Decorated(Transaction()) + ";\n";
    if (kind < 73)
      return Decorated(Alone()) + ";\n";
    if (kind < 93)
      return ScriptCommand() + "\n";
    if (kind < 96)
      return Chance(2) ? ";\n" : "-- nothing here\n;\n";
    return Decorated(FixedSetting()) + ";\n";
  }

  // Comments before a statement belong to it, and the server counts its error lines from them.
  std::string Decorated(std::string statement) {
    switch (Pick(8)) {
      case 0:
        return "-- before\n" + statement;
      case 1:
        return "/* before */ " + statement;
      case 2:
        return "/* two\n   lines */\n" + statement;
      default:
        return statement;
    }
  }

  std::string Batchable() {
    const std::string id = Id();
    switch (Pick(20)) {
      case 0:
      case 1:
      case 2:
      case 3:
        return "insert into g values (" + id + ", 'n" + id + "', " + std::to_string(Pick(4)) + ")";
      case 4:
        return "insert into g values (" + id + ", null, 1)";
      case 5:
        return "insert into g values (" + id + ", 'negative', -1)";
      case 6:
        return "insert into g (id, note, n)\nvalues (" + id + ", 'divided',\n  1 / 0)";
      case 7:
        return "update g set n = n + 1 where id = " + id;
      case 8:
        return "update g set n = n - 2 where id <= " + id;
      case 9:
        return "update g set n = n / 0 where id = " + id;
      case 10:
        return "delete from g where id = " + id;
      case 11:
        return "do $$ begin insert into g values (" + id + ", 'block', 1); end $$";
      case 12:
        return "do $$ begin raise notice 'note %', " + id + "; end $$";
      case 13:
        return "do $$\nbegin\n  raise exception 'boom %', " + id + ";\nend $$";
      case 14:
        return "do $$ begin raise notice 'about to fail'; perform 1 / 0; end $$";
      case 15:
        return "insert into g values (" + id + ", 'returned', 1) returning id, note";
      case 16:
        return "update g set n = n + 10 where id >= " + id + " returning id, n";
      case 17:
        return "insert into g (id, note, n)\nvalues (" + id + ", 'typo' 1)";
      case 18:
        return "delete from missing where id = " + id;
      default:
        return "insert into gd values (" + std::to_string(1 + Pick(kDeferredIds)) + ")";
    }
  }

  // Transaction control, the script's own savepoints among it (which may not exist).
  std::string Transaction() {
    switch (Pick(12)) {
      case 0:
      case 1:
      case 2:
        return "commit";
      case 3:
      case 4:
        return "rollback";
      case 5:
        return "begin";
      case 6:
        return "begin isolation level read committed";
      case 7:
        return Chance(2) ? "end" : "abort";
      case 8:
        return "savepoint mine";
      case 9:
        return "rollback to savepoint mine";
      case 10:
        return "release savepoint mine";
      default:
        return "set search_path to public";
    }
  }

  // Statements that run alone: a query that shows the rows, and failing ones of other kinds.
  std::string Alone() {
    switch (Pick(4)) {
      case 0:
      case 1:
        return "select id, note, n from g order by id";
      case 2:
        return "select 1 / 0 as x";
      default:
        return "insert into g values (&v, 'substituted', 2)";
    }
  }

  // A block that changes a setting the session keeps fixed, written so no word gives it away, now
  // and then failing after the change, which goes with it; or one that sets the session's value
  // again, which changes nothing unless a statement before it in a batch changed it.
  std::string FixedSetting() {
    const bool encoding = Chance(2);
    const bool back = Chance(3);
    const std::string change =
        encoding ? std::string("execute 'set client_' || 'encoding to ''") +
                       (back ? "UTF8" : "LATIN1") + "''';"
                 : std::string("execute 'set standard_' || 'conforming_strings to ") +
                       (back ? "on" : "off") + "';";
    return "do $$ begin " + change + (!back && Chance(3) ? " perform 1 / 0;" : "") + " end $$";
  }

  std::string OnOff() { return Chance(2) ? "ON" : "OFF"; }

  std::string ScriptCommand() {
    switch (Pick(14)) {
      case 0:
        return "SET EXITONERROR " + OnOff();
      case 1:
        return std::string("WHENEVER SQLERROR ") + (Chance(2) ? "EXIT FAILURE" : "CONTINUE");
      case 2:
      case 3:
        return "PROMPT step " + Id();
      case 4:
        return "SET ECHO " + OnOff();
      case 5:
        return "SET FEEDBACK " + OnOff();
      case 6:
        return "SET TERMOUT " + OnOff();
      case 7:
        return "DEFINE v = " + Id();
      case 8:
        return "UNDEFINE v";
      case 9:
        return "SET SCAN " + OnOff();
      case 10:
        return "REMARK a remark";
      case 11:
        return Chance(4) ? "QUIT" : "SHOW ERRORS";
      case 12:
        return "PAUSE";
      default:
        return "frobnicate the table";
    }
  }

  std::mt19937 random_;
};

}  // namespace

std::vector<std::string> GeneratedSchema() {
  return {"drop table if exists g, gd",
          "create table g (id integer primary key, note text not null, n integer check (n >= 0))",
          "create or replace function g_note() returns trigger language plpgsql as $$ begin\n"
          "  if new.id % 5 = 0 then raise notice 'row %', new.id; end if; return new; end $$",
          "create trigger g_note before insert on g for each row execute function g_note()",
          "create table gd (id integer unique deferrable initially deferred)"};
}

const char* const kGeneratedRows =
    "select (select coalesce(string_agg(id || ' ' || note || ' ' || n, ',' order by id), '') "
    "from g) || ' | ' || (select coalesce(string_agg(id::text, ',' order by id), '') from gd)";

GeneratedRun GenerateRun(uint32_t seed) {
  return Generator(seed).Run();
}

std::string Describe(const GeneratedRun& run) {
  std::string text = run.exit_on_error ? "exit on error" : "go on after errors";
  if (run.stop_before < run.scripts.size())
    text += ", stop before script " + std::to_string(run.stop_before);
  text += "\n";
  for (size_t i = 0; i < run.scripts.size(); ++i)
    text += "--- script " + std::to_string(i) + "\n" + run.scripts[i];
  return text;
}

}  // namespace korvex::test
