// What the script component writes for a command that ran: the SQL*Plus-kind feedback line made
// from the engine's command tag, and a query's heading, dashes and rows. The Oracle backend reports
// PostgreSQL-style tags ("INSERT 0 1", "CREATE TABLE") as well, so one table serves every engine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/session.h"

namespace korvex::db {

// The feedback line of a successful command ("Table created", "3 rows inserted").
std::string Feedback(const ExecResult& result);

// The feedback of a PL/SQL unit that Oracle compiled with errors: "Warning: Package body created
// with compilation errors" for "CREATE OR REPLACE PACKAGE BODY ..."; `command` starts at its first
// word.
std::string CompilationWarning(std::string_view command);

// Appends a query's heading, a line of `width` dashes per column (columns separated by a blank)
// and its rows. Values are left-aligned in `width` characters; a longer value is written whole,
// so nothing is lost; trailing blanks are dropped.
void AppendQuery(const ExecResult& result, int width, std::vector<std::string>& lines);

// Appends `text` line by line (CR LF, LF and a lone CR all break lines).
void AppendLines(std::string_view text, std::vector<std::string>& lines);

}  // namespace korvex::db
