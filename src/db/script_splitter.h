// The splitter of SQL*Plus-kind scripts: finds where each command of a text ends and answers what
// kind it is, by the rules of one engine's ScriptSyntax. It runs nothing and reports no errors: a
// line it cannot place becomes an Unknown command, which the script component fails. Quoted texts,
// quoted identifiers, comments and (where the syntax has them) dollar-quoted bodies are respected
// everywhere. Comments before a command belong to it; comments after the last command form a
// comment-only Script command (action Remark), so that nothing of the text goes unechoed, unless
// a block comment among them never closes: that tail is a Sql command, for the server to refuse.
// psql's \restrict and \unrestrict lines (newer pg_dump output) are Remark commands too.
//
// Pure functions, safe to call from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/script_syntax.h"

namespace korvex::db {

enum class CommandKind { Sql, PlsqlUnit, Script, Unknown };

// Which one-line script command a Script command is.
enum class ScriptAction {
  None,  // SQL, PL/SQL and Unknown commands
  Remark,
  Quit,
  Exit,
  Pause,
  Define,
  Undefine,
  Prompt,
  Connect,
  Disconnect,
  Set,
  RunFile,   // "@file", "@@file": another script to run
  Whenever,  // WHENEVER SQLERROR|OSERROR EXIT|CONTINUE
  Ignored,   // SQL*Plus commands without meaning here (SHOW, SPOOL): noted in the output
  Call,      // EXEC[UTE] statement, a PlsqlUnit command: the block CallBlock() makes of it
};

struct ScriptCommand {
  CommandKind kind = CommandKind::Unknown;
  ScriptAction action = ScriptAction::None;
  // The command as written, comments before it included: a SQL command without its terminating
  // ";", a PL/SQL unit without its "/" line, a script command or unknown line without its line
  // break. Trailing blanks are dropped.
  std::string text;
  // Offset in `text` of the command's first word (after the comments that precede it).
  std::size_t start = 0;
  // 1-based number of the line holding the command's first word.
  int line = 1;

  bool operator==(const ScriptCommand&) const = default;
};

std::vector<ScriptCommand> SplitScript(std::string_view text, const ScriptSyntax& syntax);

// The PL/SQL block an EXEC[UTE] command stands for, as SQL*Plus sends it: the comments before the
// command, then "BEGIN statement; END;", the statement without its continuation hyphens and with
// its closing ";" optional. Empty when the command names no statement.
std::string CallBlock(const ScriptCommand& command);

// The same commands handed to `each` one by one as they are found, so a large script never holds
// a second copy of itself; `each` answers false to stop splitting.
using CommandSink = std::function<bool(ScriptCommand)>;
void ForEachCommand(std::string_view text, const ScriptSyntax& syntax, const CommandSink& each);

// The script's own SET options (SCAN, FEED[BACK], ECHO, TERM[OUT], EXIT[ONERROR], COL[WIDTH],
// DEF[INE]).
enum class SetOption { None, Scan, Feedback, Echo, TermOut, ExitOnError, ColWidth, Define };
// The option a word names, abbreviations included; None for any other word.
SetOption FindSetOption(std::string_view word);

}  // namespace korvex::db
