// A dataset with cached changes over a session (`TOracleDataSetEx`): its select is read into
// memory when it opens; a row is found by field values, edited or inserted and posted into the
// cache; ApplyUpdates runs the insert or update call of every changed row with the row's fields
// bound as variables of the same names, and never commits. Just what loading report archives
// needs, not a general data access layer. Not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/dialect.h"
#include "db/session.h"

namespace korvex::db {

class TOracleDataSetEx {
 public:
  struct Field {
    std::string name;  // upper case
    ColumnType type;
  };

  TOracleDataSetEx(Session& session, std::string name, DataSetStatements statements);

  Session& GetSession() const { return session_; }
  const std::string& Name() const { return name_; }

  // Gives a variable of the select its value; an open dataset closes, so that the next Open reads
  // the rows that go with it.
  void SetVariable(std::string_view name, std::optional<std::string> value);
  // Reads the rows unless the dataset is open already.
  void Open();
  // Drops the rows and every change not applied.
  void Close();
  bool Active() const { return active_; }
  const std::vector<Field>& Fields() const { return fields_; }
  size_t RecordCount() const { return rows_.size(); }

  // Makes the first row whose fields hold the given values current; false when none does.
  bool Locate(const std::vector<std::pair<std::string_view, std::string_view>>& values);
  // Starts changing the current row, or a new one, in the edit buffer.
  void Edit();
  void Insert();
  // Puts the edit buffer into the cache, marked as a new or a changed row.
  void Post();

  // Values of the edit buffer while editing, else of the current row. A field the dataset lacks
  // is an Error naming it.
  std::optional<std::string> Value(std::string_view field) const;
  // Sets a field of the edit buffer; an empty text is null, as Oracle keeps it. A text longer
  // than a string field holds is an Error naming the field.
  void SetValue(std::string_view field, std::optional<std::string> value);
  // Sets a binary LOB field to raw bytes.
  void SetBytes(std::string_view field, std::string bytes);

  bool UpdatesPending() const;
  // Runs the calls of the changed rows in cache order; the first failing one raises.
  void ApplyUpdates();
  // Clears the change marks after an apply.
  void CommitUpdates();

 private:
  enum class RowState { Unchanged, Inserted, Modified };
  struct Cell {
    std::optional<std::string> value;
    bool bytes = false;  // raw bytes of a binary LOB, not the engine's text form of them
  };
  struct CachedRow {
    std::vector<Cell> cells;
    RowState state = RowState::Unchanged;
  };

  size_t FieldIndex(std::string_view field) const;
  Cell& EditCell(std::string_view field);
  void Run(const std::string& statement, const CachedRow& row);

  Session& session_;
  std::string name_;
  DataSetStatements statements_;
  Variables select_variables_;
  bool active_ = false;
  std::vector<Field> fields_;
  std::vector<CachedRow> rows_;
  std::optional<size_t> current_;
  std::optional<CachedRow> buffer_;  // while editing
  bool inserting_ = false;
};

// The text shown when an apply fails on the database.
inline constexpr std::string_view kSaveFailedText = "QRT-0002. Помилка збереження в базу даних.";

// Applies the cached changes of all datasets (on one session) without committing, then clears
// their change marks; true on success. On a failure the session's whole transaction is rolled back
// (every uncommitted change of the session, not only the datasets'), the datasets close (what they
// cached was undone), the error is shown — a database error as kSaveFailedText with the server's
// message as details, any other as an error message — and the answer is false, with the text
// shown (kSaveFailedText, CR LF and the server's message, for a database error) in `failure`.
bool ApplyDataSets(const std::vector<TOracleDataSetEx*>& datasets, std::string* failure = nullptr);

}  // namespace korvex::db
