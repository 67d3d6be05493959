/*
 * Turns raw OCI results, logon texts, column descriptions and SQL texts into the values the rest
 * of the program works with, without calling OCI itself. The functions share no state and can be
 * called in any order. Error building goes from a status and record to one DatabaseError, while
 * tagging goes from a statement's leading words to a short name.
 */
#include "db/oracle/oracle_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "db/oracle/oci.h"
#include "db/sql_text.h"
#include "platform/text.h"

namespace korvex::db {
namespace {

// Pads to five digits, so 1403 becomes "ORA-01403".
std::string OraCode(int code) {
  char text[16];
  std::snprintf(text, sizeof text, "ORA-%05d", code);
  return text;
}

// Words between CREATE and the object they create ("OR REPLACE", "GLOBAL TEMPORARY", ...).
constexpr std::array<std::string_view, 14> kCreateModifiers = {
    "OR",     "REPLACE", "EDITIONABLE", "NONEDITIONABLE", "EDITIONING", "UNIQUE", "BITMAP",
    "GLOBAL", "PRIVATE", "TEMPORARY",   "PUBLIC",         "FORCE",      "NO",     "SHARED"};

// Objects named by two words.
constexpr std::array<std::string_view, 5> kTwoWordObjects = {"MATERIALIZED", "DATABASE", "JAVA",
                                                             "PLUGGABLE", "RESTORE"};

bool IsIn(std::string_view word, auto const& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// "CREATE TABLE", "ALTER PACKAGE BODY", "DROP MATERIALIZED VIEW".
std::string ObjectTag(const std::vector<std::string>& words) {
  // The caller guarantees at least one word. "CREATE OR REPLACE PACKAGE BODY X" skips two
  // modifiers, stops at PACKAGE and, as BODY follows, gives "CREATE PACKAGE BODY".
  size_t i = 1;
  if (words[0] == "CREATE") {
    while (i < words.size() && IsIn(words[i], kCreateModifiers))
      ++i;
  }
  // Nothing but modifiers followed CREATE, so the verb alone is the tag.
  if (i >= words.size())
    return words[0];
  std::string tag = words[0] + " " + words[i];
  bool second = i + 1 < words.size() && (IsIn(words[i], kTwoWordObjects) || words[i + 1] == "BODY");
  if (second)
    tag += " " + words[i + 1];
  return tag;
}

}  // namespace

DatabaseError OciError(int status, int code, std::string_view message, std::string_view statement) {
  std::string text = Trim(message);
  std::string engine_code = code != 0 ? OraCode(code) : std::string();
  // The engine's own message wins; the texts below stand in when no error record was found.
  if (text.empty()) {
    switch (status) {
      case oci::kInvalidHandle:
        text = "OCI: invalid handle";
        break;
      case oci::kNoData:
        // This status can come without a record, so the number is filled in here for callers that
        // compare it with kOraNoDataFound.
        code = kOraNoDataFound;
        engine_code = OraCode(code);
        text = engine_code + ": no data found";
        break;
      case oci::kNeedData:
        text = "OCI: the call needs data that was not given";
        break;
      case oci::kStillExecuting:
        text = "OCI: the call is still executing";
        break;
      default:
        text = code != 0 ? engine_code : "OCI call failed with status " + std::to_string(status);
        break;
    }
  }
  return DatabaseError(text, code, engine_code, std::string(statement));
}

OracleLogon SplitLogon(std::string_view user, std::string_view password,
                       std::string_view database) {
  OracleLogon logon{std::string(user), std::string(password), std::string(database)};
  if (!database.empty())
    return logon;
  // The last "@" ends the account, so "scott/p@ss@orcl" gives database "orcl" and account
  // "scott/p@ss". Cutting it first also keeps slashes in "//host/service" away from the password
  // search.
  size_t at = user.rfind('@');
  std::string_view account = at == std::string_view::npos ? user : user.substr(0, at);
  if (at != std::string_view::npos)
    logon.database = std::string(user.substr(at + 1));
  // The first slash splits, so a password may contain more of them. Without a slash the separately
  // given password stays.
  size_t slash = account.find('/');
  logon.user = std::string(account.substr(0, slash));
  if (slash != std::string_view::npos)
    logon.password = std::string(account.substr(slash + 1));
  return logon;
}

ColumnType OracleColumnType(int data_type, int data_size, int char_size) {
  switch (data_type) {
    case oci::kSqltChr:
    case oci::kSqltAfc:
      return {ColumnKind::String, char_size > 0 ? char_size : data_size};
    case oci::kSqltNum:
    case oci::kSqltIbfloat:
    case oci::kSqltIbdouble:
      return {ColumnKind::Number};
    case oci::kSqltDat:
    case oci::kSqltDate:
    case oci::kSqltTimestamp:
    case oci::kSqltTimestampTz:
    case oci::kSqltTimestampLtz:
      return {ColumnKind::Date};
    case oci::kSqltClob:
      return {ColumnKind::Clob};
    case oci::kSqltBlob:
      return {ColumnKind::Blob};
    default:
      return {ColumnKind::String};
  }
}

std::string OracleCommandTag(std::string_view sql) {
  // No words, or a leading "?", gives an empty tag.
  std::vector<std::string> words = StatementWords(sql, 12, true);
  if (words.empty() || words[0] == "?")
    return {};
  const std::string& first = words[0];
  if (first == "BEGIN" || first == "DECLARE")
    return "DO";
  if (first == "CREATE" || first == "ALTER" || first == "DROP")
    return ObjectTag(words);
  if (first == "TRUNCATE" || first == "LOCK")
    return first + " TABLE";
  return first;
}

}  // namespace korvex::db
