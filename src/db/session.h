// The database session seam. Everything the program does on a database goes through a Session:
// logon values, connect and disconnect, statements with named ":variables", rows, commit and
// rollback, breaking a running call, temporary LOBs. A backend (src/db/postgres, later Oracle)
// implements it and brings its Dialect, the engine's statement texts.
//
// Transaction model (every backend): a transaction opens implicitly with the first statement after
// a commit or rollback; nothing commits until Commit (or a "commit" statement); a failed statement
// is undone alone and the transaction stays usable, so a script goes on after a failed command.
//
// Not thread-safe, except BreakExecution, which another thread may call while a statement runs.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database_error.h"

namespace korvex::db {

class Dialect;

enum class LobKind { Blob, Clob };

// A temporary LOB made on a session, filled as a stream and bound to a variable.
class TempLob {
 public:
  virtual ~TempLob() = default;
  virtual LobKind Kind() const = 0;
  virtual void Write(std::string_view bytes) = 0;
  virtual uint64_t Size() const = 0;
};

enum class VarType { String, Integer, Float, Date, Lob };

// A named variable of a statement (written ":name" in the text, matched without regard to case).
// `value` goes in; after execution a backend writes out-values back into it: for PostgreSQL, a
// variable named like a column of the statement's result receives that column's first-row value.
struct Variable {
  std::string name;  // without the colon
  VarType type = VarType::String;
  std::optional<std::string> value;  // null when empty optional
  std::shared_ptr<TempLob> lob;      // for VarType::Lob
};

class Variables {
 public:
  Variable& Declare(std::string name, VarType type = VarType::String);
  void Set(std::string_view name, std::optional<std::string> value);
  void BindLob(std::string_view name, std::shared_ptr<TempLob> lob);
  Variable* Find(std::string_view name);
  const Variable* Find(std::string_view name) const;
  std::optional<std::string> Get(std::string_view name) const;
  std::vector<Variable>& All() { return items_; }
  const std::vector<Variable>& All() const { return items_; }
  bool Empty() const { return items_.empty(); }

 private:
  std::vector<Variable> items_;
};

using Row = std::vector<std::optional<std::string>>;

// What a result column holds, as far as the program tells kinds apart: character LOBs and binary
// LOBs have files of their own in report archives; strings have a size to keep to.
enum class ColumnKind { String, Number, Date, Clob, Blob };
struct ColumnType {
  ColumnKind kind = ColumnKind::String;
  int size = 0;  // the most characters a String column takes; 0 when unlimited or not a string
};

struct ExecResult {
  bool has_rows = false;                 // the statement returned a result set (maybe empty)
  std::vector<std::string> columns;      // names as the engine gives them
  std::vector<ColumnType> column_types;  // one per column
  std::vector<Row> rows;
  std::string command_tag;  // PostgreSQL's tag ("INSERT 0 1", "CREATE TABLE")
  long long rows_affected = 0;
  std::vector<std::string> notices;  // server messages below error level (RAISE NOTICE, ...)

  // Index of a column by name without regard to case, -1 when absent.
  int ColumnIndex(std::string_view name) const;
  // The first row's value in the column of that name; null when null, without rows or without
  // such a column.
  std::optional<std::string> FirstValue(std::string_view name) const;
};

// One statement of a batch: its result, or the error it failed with (`failure` for an error of
// another kind, which ends the caller's work as Execute's exception would).
struct BatchOutcome {
  ExecResult result;
  std::optional<DatabaseError> error;
  std::exception_ptr failure;
};

class Session {
 public:
  virtual ~Session() = default;

  virtual const Dialect& GetDialect() const = 0;

  // Logon values. An empty database means the engine's local default.
  void SetLogonUsername(std::string value) { logon_username_ = std::move(value); }
  void SetLogonPassword(std::string value) { logon_password_ = std::move(value); }
  void SetLogonDatabase(std::string value) { logon_database_ = std::move(value); }
  const std::string& LogonUsername() const { return logon_username_; }
  const std::string& LogonPassword() const { return logon_password_; }
  const std::string& LogonDatabase() const { return logon_database_; }

  // Logs on with the logon values (when not connected yet), then runs AfterLogOn; an error of
  // either raises and leaves the session disconnected.
  virtual void Connect() = 0;
  // Logs off; uncommitted work is rolled back when RollbackOnDisconnect is set.
  virtual void Disconnect() = 0;
  virtual bool Connected() const = 0;
  // Connect(true) or Disconnect(false).
  void SetConnected(bool connected);

  // Runs one statement. `variables` may be null. Raises DatabaseError; a failed statement is
  // undone alone (see the transaction model above).
  virtual ExecResult Execute(std::string_view sql, Variables* variables = nullptr) = 0;
  // Runs statements without variables as Execute would run them one after another, each failing
  // alone; answers an outcome for each statement run, in order. It stops after the first that
  // fails (whose outcome is last), and may stop earlier at a statement it had to run alone: the
  // caller sends the rest again. An engine may send a run of them in one round trip; this one
  // runs them one by one.
  virtual std::vector<BatchOutcome> ExecuteBatch(const std::vector<std::string>& statements);
  // The same for the program's own statements (its dialect's texts, never a script's), which an
  // engine may send together also where it runs a script's statement alone.
  virtual std::vector<BatchOutcome> ExecuteOwnBatch(const std::vector<std::string>& statements) {
    return ExecuteBatch(statements);
  }
  // Runs the program's own statements as Execute would run them one after another, through
  // ExecuteOwnBatch, and raises the first failure as Execute would; answers their results.
  std::vector<ExecResult> ExecuteOwn(const std::vector<std::string>& statements);
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // Asks the server to break the call running on this session; harmless when none runs. An
  // engine may give up a logon in progress the same way (DatabaseError from Connect).
  virtual void BreakExecution() = 0;
  virtual std::shared_ptr<TempLob> CreateTemporaryLob(LobKind kind) = 0;

  bool RollbackOnDisconnect() const { return rollback_on_disconnect_; }
  void SetRollbackOnDisconnect(bool value) { rollback_on_disconnect_ = value; }

  // Runs after every successful logon, on the connected session.
  std::function<void(Session&)> AfterLogOn;

 protected:
  // Connect as every backend does it: nothing when connected; otherwise `drop` ends what is left
  // of a lost logon, `log_on` logs on anew and AfterLogOn runs. When either raises, `drop` ends the
  // new logon first, so a failed Connect leaves the session disconnected.
  void ConnectWith(const std::function<void()>& log_on, const std::function<void()>& drop);
  // Disconnect as every backend does it, when it `has_logon`: a connected session commits, or
  // rolls back when RollbackOnDisconnect says so (unless `ending_rolls_back`: the engine undoes
  // open work when a logon ends), then `drop` ends the logon, also when that raised.
  void DisconnectWith(bool has_logon, bool ending_rolls_back, const std::function<void()>& drop);

 private:
  std::string logon_username_;
  std::string logon_password_;
  std::string logon_database_;
  bool rollback_on_disconnect_ = true;
};

}  // namespace korvex::db
