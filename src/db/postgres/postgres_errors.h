// How PostgreSQL's errors become DatabaseErrors: the Oracle-style number of a SQLSTATE, and the
// message and SQLSTATE of a failed logon. libpq gives no SQLSTATE for a logon, so the backend asks
// for verbose messages while it connects (they carry "FATAL:  28P01: ..." and a LOCATION line) and
// turns them back into the message psql prints plus the code.
#pragma once

#include <string>
#include <string_view>

namespace korvex::db {

// Number for "cannot reach the server" (no server answered, so no SQLSTATE): Oracle's
// "TNS:no listener", telling it apart from a refused logon (1017).
inline constexpr int kOraNoListener = 12541;
// A logon database that names no reachable database: no such database, or a connection string
// that does not parse ("could not resolve the connect identifier").
inline constexpr int kOraBadConnectIdentifier = 12154;
// Oracle's "user requested cancel of current operation": a cancelled statement, or a logon given
// up by BreakExecution.
inline constexpr int kOraUserCancel = 1013;
// A ":name" in a statement with no declared variable ("not all variables bound").
inline constexpr int kOraNotAllVariablesBound = 1008;

// The Oracle-style number of a SQLSTATE, 0 when none maps.
int OraNumberForSqlState(std::string_view sqlstate);

struct LogonFailure {
  std::string message;   // as psql prints it, without the trailing line break
  std::string sqlstate;  // of the last server that answered; empty when none did
};
LogonFailure ParseVerboseLogonError(std::string_view verbose_message);

// The 1-based line of `text` that holds the character at `position`, the server's error position
// (1-based, in characters, as a decimal text); 0 when there is none or it lies outside the text.
int LineOfPosition(std::string_view text, const char* position);

// For a DO block that failed while it ran, the 1-based line of `text` (the DO statement) that
// `context` (the error's CONTEXT field) names in the block's body: PL/pgSQL counts from the line
// the body opens on. 0 when the context names no line of the block or `text` holds no body.
int LineOfBlockContext(std::string_view text, const char* context);

// `text` with every occurrence of `secret` (when not empty) replaced by "********".
std::string HideSecret(std::string text, std::string_view secret);
// `text` with whatever stands between double quotes replaced by "...".
std::string HideQuotedParts(std::string_view text);

}  // namespace korvex::db
