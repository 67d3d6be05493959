/*
 * Holds the parts of a session that need no engine knowledge: running lists of statements, the
 * order of steps in connecting and disconnecting, the variable list and lookups in a result.
 * ExecuteBatch records a failure in an outcome, and ExecuteOwn turns it back into an exception.
 * ConnectWith and DisconnectWith take the engine's own steps as callbacks and drop the logon when
 * one of them throws. Variables and columns are found by linear search, so the first matching name
 * wins.
 */
#include "db/session.h"

#include "platform/errors.h"
#include "platform/text.h"

namespace korvex::db {

std::vector<BatchOutcome> Session::ExecuteBatch(const std::vector<std::string>& statements) {
  std::vector<BatchOutcome> outcomes;
  for (const std::string& statement : statements) {
    // Added before the statement runs, so that a failure is recorded in the last entry.
    BatchOutcome& outcome = outcomes.emplace_back();
    try {
      outcome.result = Execute(statement);
    } catch (const DatabaseError& error) {
      outcome.error = error;
      break;
    } catch (...) {
      outcome.failure = std::current_exception();
      break;
    }
  }
  return outcomes;
}

std::vector<ExecResult> Session::ExecuteOwn(const std::vector<std::string>& statements) {
  std::vector<ExecResult> results;
  while (results.size() < statements.size()) {
    // The number of results is also the index of the next statement: if a batch answers 2 of 5,
    // the next one starts at index 2.
    const auto next = statements.begin() + static_cast<std::ptrdiff_t>(results.size());
    std::vector<BatchOutcome> outcomes = ExecuteOwnBatch({next, statements.end()});
    // An empty answer would leave the number of results unchanged and the loop would never end.
    Check(!outcomes.empty());
    for (BatchOutcome& outcome : outcomes) {
      if (outcome.error)
        throw *outcome.error;
      if (outcome.failure)
        std::rethrow_exception(outcome.failure);
      results.push_back(std::move(outcome.result));
    }
  }
  return results;
}

void Session::SetConnected(bool connected) {
  if (connected) {
    Connect();
  } else {
    Disconnect();
  }
}

void Session::ConnectWith(const std::function<void()>& log_on, const std::function<void()>& drop) {
  if (Connected())
    return;
  // Runs before the first logon as well, so `drop` must cope with having nothing to end.
  drop();
  try {
    log_on();
    if (AfterLogOn)
      AfterLogOn(*this);
  } catch (...) {
    drop();
    throw;
  }
}

void Session::DisconnectWith(bool has_logon, bool ending_rolls_back,
                             const std::function<void()>& drop) {
  if (!has_logon)
    return;
  try {
    if (Connected()) {
      if (!RollbackOnDisconnect()) {
        Commit();
      } else if (!ending_rolls_back) {
        Rollback();
      }
    }
  } catch (...) {
    drop();
    throw;
  }
  drop();
}

Variable& Variables::Declare(std::string name, VarType type) {
  if (Variable* existing = Find(name)) {
    // Declaring a known name again changes its type only; its value and LOB stay.
    existing->type = type;
    return *existing;
  }
  items_.push_back(Variable{std::move(name), type, std::nullopt, nullptr});
  // The reference points into a vector: declaring another new name may move the items and leave it
  // dangling.
  return items_.back();
}

void Variables::Set(std::string_view name, std::optional<std::string> value) {
  Variable* variable = Find(name);
  if (variable == nullptr)
    variable = &Declare(std::string(name));
  variable->value = std::move(value);
}

void Variables::BindLob(std::string_view name, std::shared_ptr<TempLob> lob) {
  Variable& variable = Declare(std::string(name), VarType::Lob);
  variable.lob = std::move(lob);
}

Variable* Variables::Find(std::string_view name) {
  for (Variable& variable : items_) {
    if (SameText(variable.name, name))
      return &variable;
  }
  return nullptr;
}

const Variable* Variables::Find(std::string_view name) const {
  return const_cast<Variables*>(this)->Find(name);
}

std::optional<std::string> Variables::Get(std::string_view name) const {
  const Variable* variable = Find(name);
  if (variable == nullptr)
    return std::nullopt;
  // An undefined variable and one whose value is null give the same answer; Find tells them apart.
  return variable->value;
}

int ExecResult::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (SameText(columns[i], name))
      return static_cast<int>(i);
  }
  return -1;
}

std::optional<std::string> ExecResult::FirstValue(std::string_view name) const {
  const int index = ColumnIndex(name);
  if (index < 0 || rows.empty())
    return std::nullopt;
  // The index is not checked against the row, so each row must hold a value for every column.
  return rows.front()[static_cast<size_t>(index)];
}

}  // namespace korvex::db
