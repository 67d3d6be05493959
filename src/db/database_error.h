// Errors raised by a database engine. They carry the engine's message, an Oracle-style error
// number where one maps (1017 refused logon, 1033 server starting or stopping, ...), the engine's
// own code (SQLSTATE for PostgreSQL) and the statement that failed.
#pragma once

#include <exception>
#include <string>

#include "platform/errors.h"

namespace korvex::db {

inline constexpr int kOraInvalidLogon = 1017;
inline constexpr int kOraInitOrShutdown = 1033;
// A session whose connection broke ("end-of-file on communication channel").
inline constexpr int kOraConnectionLost = 3113;
// Statements on a session that never logged on or has logged off.
inline constexpr int kOraNotConnected = 3114;
// Oracle's "success with compilation error": a PL/SQL unit was created, but invalid.
inline constexpr int kOraCompiledWithErrors = 24344;

class DatabaseError : public Error {
 public:
  DatabaseError(const std::string& message, int number, std::string engine_code = {},
                std::string statement = {})
      : Error(message),
        number_(number),
        engine_code_(std::move(engine_code)),
        statement_(std::move(statement)) {}

  // Oracle-style number, 0 when none maps.
  int Number() const { return number_; }
  // SQLSTATE for PostgreSQL ("28P01"), the ORA code text for Oracle.
  const std::string& EngineCode() const { return engine_code_; }
  const std::string& Statement() const { return statement_; }
  // The 1-based line of the statement's text at which the engine placed the error, 0 when it
  // named no place.
  int StatementLine() const { return statement_line_; }
  void SetStatementLine(int line) { statement_line_ = line; }

 private:
  int number_;
  std::string engine_code_;
  std::string statement_;
  int statement_line_ = 0;
};

// The Oracle error number of an exception: a DatabaseError's number when it has one; for any other
// exception whose message begins with "ORA-", the number in the five characters after it.
// False for everything else (a message with "ORA-" elsewhere than at its start included).
bool GetOraErrorCode(const std::exception& error, int& code);

}  // namespace korvex::db
