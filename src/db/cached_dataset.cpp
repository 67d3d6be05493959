/*
 * Keeps the rows of a query in memory, lets them be edited and sends the changes back through the
 * dataset's insert and update statements. Open loads the rows; Edit or Insert fills buffer_,
 * SetValue and SetBytes change only that copy, and Post stores it in rows_ with a state mark.
 * ApplyUpdates runs a statement for the marked rows, and CommitUpdates merely clears the marks.
 * ApplyDataSets joins these steps for several datasets and drops their caches if one fails.
 */
#include "db/cached_dataset.h"

#include "platform/errors.h"
#include "platform/text.h"
#include "shared/dialogs.h"

namespace korvex::db {
namespace {

// Characters of a UTF-8 text: every byte that does not continue a sequence starts one.
size_t CharacterCount(std::string_view text) {
  // Continuation bytes have the top bits 10. "Ї" is D0 87: D0 is counted, 87 is not, which makes
  // one character.
  size_t count = 0;
  for (unsigned char c : text)
    count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

TOracleDataSetEx::TOracleDataSetEx(Session& session, std::string name, DataSetStatements statements)
    : session_(session), name_(std::move(name)), statements_(std::move(statements)) {}

// The loaded rows belong to the old value, so the dataset is closed, and changes not yet applied
// are lost with it. Open must be called again to see the new rows.
void TOracleDataSetEx::SetVariable(std::string_view name, std::optional<std::string> value) {
  Close();
  select_variables_.Set(name, std::move(value));
}

void TOracleDataSetEx::Open() {
  // An open dataset is not queried again; a refresh needs Close first.
  if (active_)
    return;
  ExecResult result = session_.Execute(statements_.select, &select_variables_);
  // SetValue takes its length limit from the column types and Run its choice of LOB, so a result
  // without them is refused.
  Check(result.column_types.size() == result.columns.size(),
        "Розробнику: сеанс не описує стовпці запиту набору даних " + name_);
  fields_.clear();
  for (size_t i = 0; i < result.columns.size(); ++i)
    fields_.push_back({UpperAscii(result.columns[i]), result.column_types[i]});
  rows_.clear();
  for (Row& row : result.rows) {
    CachedRow cached;
    for (std::optional<std::string>& value : row)
      cached.cells.push_back({std::move(value)});
    rows_.push_back(std::move(cached));
  }
  current_.reset();
  if (!rows_.empty())
    current_ = 0;
  active_ = true;
}

// Drops posted changes and an unfinished edit as well. The select variables stay, so a later Open
// repeats the same query.
void TOracleDataSetEx::Close() {
  active_ = false;
  fields_.clear();
  rows_.clear();
  current_.reset();
  buffer_.reset();
}

size_t TOracleDataSetEx::FieldIndex(std::string_view field) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (SameText(fields_[i].name, field))
      return i;
  }
  throw Error(name_ + ": поле '" + std::string(field) + "' не знайдено");
}

bool TOracleDataSetEx::Locate(
    const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  // The current row must not move during an edit, because Post writes the buffer back to the row
  // at current_.
  Check(active_ && !buffer_, "Розробнику: набір даних " + name_ + " не відкрито для пошуку");
  std::vector<size_t> columns;
  for (const auto& value : values)
    columns.push_back(FieldIndex(value.first));
  // The first row that matches every pair becomes current. A null cell matches nothing, not even
  // an empty text, and when no row matches the current one stays as it was.
  for (size_t r = 0; r < rows_.size(); ++r) {
    bool match = true;
    for (size_t i = 0; i < columns.size() && match; ++i) {
      const std::optional<std::string>& cell = rows_[r].cells[columns[i]].value;
      match = cell.has_value() && *cell == values[i].second;
    }
    if (match) {
      current_ = r;
      return true;
    }
  }
  return false;
}

void TOracleDataSetEx::Edit() {
  Check(active_ && current_ && !buffer_, "Розробнику: набір даних " + name_ + " не має рядка");
  // The copy carries the row's state along, which Post uses to tell a new row from a loaded one.
  buffer_ = rows_[*current_];
  inserting_ = false;
}

void TOracleDataSetEx::Insert() {
  Check(active_ && !buffer_, "Розробнику: набір даних " + name_ + " не відкрито");
  // The new row starts with one cell per field and joins rows_ only in Post.
  buffer_ = CachedRow{std::vector<Cell>(fields_.size()), RowState::Inserted};
  inserting_ = true;
}

void TOracleDataSetEx::Post() {
  Check(buffer_.has_value(), "Розробнику: набір даних " + name_ + " не редагується");
  CachedRow row = std::move(*buffer_);
  buffer_.reset();
  // An inserted row goes to the end and becomes the current one.
  if (inserting_) {
    rows_.push_back(std::move(row));
    current_ = rows_.size() - 1;
    return;
  }
  // A row inserted and not applied yet stays a new one.
  if (row.state == RowState::Unchanged)
    row.state = RowState::Modified;
  rows_[*current_] = std::move(row);
}

// During an edit the unposted values are returned. Without a current row the answer is null, but
// an unknown field still throws because it is looked up first.
std::optional<std::string> TOracleDataSetEx::Value(std::string_view field) const {
  const size_t index = FieldIndex(field);
  if (buffer_)
    return buffer_->cells[index].value;
  if (!current_)
    return std::nullopt;
  return rows_[*current_].cells[index].value;
}

TOracleDataSetEx::Cell& TOracleDataSetEx::EditCell(std::string_view field) {
  Check(buffer_.has_value(), "Розробнику: набір даних " + name_ + " не редагується");
  return buffer_->cells[FieldIndex(field)];
}

void TOracleDataSetEx::SetValue(std::string_view field, std::optional<std::string> value) {
  Cell& cell = EditCell(field);
  const Field& definition = fields_[FieldIndex(field)];
  // An empty text is stored as null, which is how Oracle itself treats ''.
  if (value && value->empty())
    value.reset();
  // The limit counts characters, not bytes: with size 10, ten letters "ї" pass although they take
  // 20 bytes. Types other than String, and a size of zero, are not limited.
  if (value && definition.type.kind == ColumnKind::String && definition.type.size > 0 &&
      CharacterCount(*value) > static_cast<size_t>(definition.type.size)) {
    throw Error("Значення поля " + definition.name + " довше за " +
                std::to_string(definition.type.size) + " символів");
  }
  cell = Cell{std::move(value), false};
}

// The flag makes Run send the value as a BLOB. Unlike SetValue, this keeps an empty value as it is
// and checks no length.
void TOracleDataSetEx::SetBytes(std::string_view field, std::string bytes) {
  EditCell(field) = Cell{std::move(bytes), true};
}

// Looks at posted rows only; an edit still in the buffer does not count.
bool TOracleDataSetEx::UpdatesPending() const {
  for (const CachedRow& row : rows_) {
    if (row.state != RowState::Unchanged)
      return true;
  }
  return false;
}

// Binds every field of the row under its lower-case name, so the statement must refer to the
// columns by those names.
void TOracleDataSetEx::Run(const std::string& statement, const CachedRow& row) {
  Variables variables;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const Cell& cell = row.cells[i];
    const std::string name = LowerCase(fields_[i].name);
    // Character LOBs go as LOBs too: a text bound as a string has an engine's size limit (Oracle's
    // PL/SQL takes 32767 bytes).
    const bool clob = fields_[i].type.kind == ColumnKind::Clob && cell.value.has_value();
    // A null character LOB takes the other branch and is bound as a plain null, since there is no
    // text to write.
    if (cell.bytes || clob) {
      std::shared_ptr<TempLob> lob =
          session_.CreateTemporaryLob(cell.bytes ? LobKind::Blob : LobKind::Clob);
      lob->Write(*cell.value);
      variables.BindLob(name, std::move(lob));
    } else {
      variables.Set(name, cell.value);
    }
  }
  session_.Execute(statement, &variables);
}

// Rows go out in cache order, so inserted ones follow the order of their Post calls. The marks
// stay set until CommitUpdates.
void TOracleDataSetEx::ApplyUpdates() {
  for (const CachedRow& row : rows_) {
    // A change the package has no call for (a link is never changed) stays in the cache alone.
    if (row.state == RowState::Inserted) {
      Run(statements_.insert, row);
    } else if (row.state == RowState::Modified && !statements_.update.empty()) {
      Run(statements_.update, row);
    }
  }
}

void TOracleDataSetEx::CommitUpdates() {
  for (CachedRow& row : rows_)
    row.state = RowState::Unchanged;
}

bool ApplyDataSets(const std::vector<TOracleDataSetEx*>& datasets, std::string* failure) {
  if (datasets.empty())
    return true;
  try {
    // The marks are cleared in a second loop, after every dataset has been applied, so a failure
    // in a later dataset cannot leave an earlier one marked as saved.
    for (TOracleDataSetEx* dataset : datasets)
      dataset->ApplyUpdates();
    for (TOracleDataSetEx* dataset : datasets)
      dataset->CommitUpdates();
    return true;
  } catch (const std::exception& error) {
    // Only the first dataset's session is rolled back, so all datasets passed in must share one
    // session.
    datasets.front()->GetSession().Rollback();
    // The caches no longer match the server after the rollback. Closing them discards the edits,
    // and the caller must open the datasets again.
    for (TOracleDataSetEx* dataset : datasets)
      dataset->Close();
    std::string text;
    // A database error is shown under the general save-failed text; any other one, such as a
    // failed check, is shown as it stands. `failure` receives the same wording.
    if (dynamic_cast<const DatabaseError*>(&error) != nullptr) {
      ShowErrorDlg("Помилка", kSaveFailedText, error.what());
      text = std::string(kSaveFailedText) + "\r\n" + error.what();
    } else {
      ShowMessageDlg(error.what(), MsgKind::Error, mbOK);
      text = error.what();
    }
    if (failure != nullptr)
      *failure = text;
    return false;
  }
}

}  // namespace korvex::db
