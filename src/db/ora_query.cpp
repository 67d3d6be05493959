/*
 * Runs a query that must answer exactly one row and hands back the named fields of that row as
 * text. The arguments are checked, each value is declared as a typed variable, the query is
 * executed, and the fields are picked out by column name. The single-field form goes through the
 * list form, so both fail in the same ways.
 */
#include "db/ora_query.h"

#include <cstdio>

#include "db/session.h"

namespace korvex::db {

ECantOpenOraQuery::ECantOpenOraQuery()
    : Error("Помилка в функції OraQueryGetValue модуля uOracleDOA: відсутня TOracleQuery") {}
ESQLReturnsNoRows::ESQLReturnsNoRows()
    : Error(
          "Помилка в функції OraQueryGetValue модуля uOracleDOA: запит не повертає жодного "
          "рядка") {}
ESQLReturnsMoreThanOneRow::ESQLReturnsMoreThanOneRow()
    : Error(
          "Помилка в функції OraQueryGetValue модуля uOracleDOA: запит повертає більше одного "
          "рядка") {}

namespace {

void Declare(Variables& variables, const std::string& name, const QueryValue& value) {
  if (const auto* integer = std::get_if<long long>(&value)) {
    variables.Declare(name, VarType::Integer).value = std::to_string(*integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    // 17 significant digits bring the double back unchanged.
    char text[32];
    // 0.1 becomes "0.10000000000000001"; the longest finite result has 24 characters, so it fits
    // with its terminator.
    std::snprintf(text, sizeof text, "%.17g", *real);
    variables.Declare(name, VarType::Float).value = text;
  } else {
    // Only the string kind is left here; a kind added to QueryValue needs its own branch above, or
    // std::get throws.
    variables.Declare(name, VarType::String).value = std::get<std::string>(value);
  }
}

}  // namespace

std::vector<std::optional<std::string>> OraQueryGetValues(std::string_view sql,
                                                          const std::vector<std::string>& fields,
                                                          Session& session,
                                                          const std::vector<std::string>& names,
                                                          const std::vector<QueryValue>& values) {
  // The loop below indexes values by the positions of names, so the lengths must match.
  Check(names.size() == values.size());
  if (!session.Connected())
    throw ECantOpenOraQuery();
  Variables variables;
  for (size_t i = 0; i < names.size(); ++i)
    Declare(variables, names[i], values[i]);
  ExecResult result = session.Execute(sql, &variables);
  if (result.rows.empty())
    throw ESQLReturnsNoRows();
  std::vector<std::optional<std::string>> answer;
  for (const std::string& field : fields) {
    int column = result.ColumnIndex(field);
    if (column < 0)
      throw Error("Запит не повертає поля \"" + field + "\"");
    answer.push_back(result.rows[0][column]);
  }
  // Tested after the fields are read: with two rows and an unknown field, the caller gets the
  // error naming the field.
  if (result.rows.size() > 1)
    throw ESQLReturnsMoreThanOneRow();
  return answer;
}

std::optional<std::string> OraQueryGetValue(std::string_view sql, std::string_view field,
                                            Session& session, const std::vector<std::string>& names,
                                            const std::vector<QueryValue>& values) {
  // One field in gives one value out or an exception, so element 0 exists.
  return OraQueryGetValues(sql, {std::string(field)}, session, names, values)[0];
}

}  // namespace korvex::db
