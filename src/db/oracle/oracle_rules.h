// What the Oracle backend decides without a server, kept apart so that it can be tested here: how
// an OCI return code and error record become a DatabaseError, how a logon text "user/password@db"
// splits, what kind a described column is, and the command tag (PostgreSQL's style, which the
// script component's feedback reads) of a statement that returns no rows.
#pragma once

#include <string>
#include <string_view>

#include "db/database_error.h"
#include "db/session.h"

namespace korvex::db {

inline constexpr int kOraNoDataFound = 1403;
inline constexpr int kOraTruncatedValue = 1406;

// The error of a failed OCI call: `status` is the call's return code, `code` and `message` the
// first error record (0 and empty when there is none). The ORA number stays the error's number and
// "ORA-nnnnn" its engine code, so the retry and probe logic reads Oracle's own numbers; the
// message loses its closing line break.
DatabaseError OciError(int status, int code, std::string_view message, std::string_view statement);

// The logon values of an Oracle session. A user name written as a connect string ("user@db",
// "user/password@db", "user/password") gives the database and password it holds, unless the
// database is already set; an empty database is the local default instance (ORACLE_SID, or
// TWO_TASK).
struct OracleLogon {
  std::string user;
  std::string password;
  std::string database;
};
OracleLogon SplitLogon(std::string_view user, std::string_view password, std::string_view database);

// The kind of a query column from its described type (OCI_ATTR_DATA_TYPE), its size in bytes and
// in characters: strings keep their length in characters (0 for LONG).
ColumnType OracleColumnType(int data_type, int data_size, int char_size);

// The tag of a statement that returned no rows, named from its leading words: "INSERT",
// "CREATE TABLE", "CREATE PACKAGE BODY", "ALTER SESSION", "DO" for a PL/SQL block (the anonymous
// block's tag, "PL/SQL procedure successfully completed"), "TRUNCATE TABLE", "LOCK TABLE", ...
std::string OracleCommandTag(std::string_view sql);

}  // namespace korvex::db
