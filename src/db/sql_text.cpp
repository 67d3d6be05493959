/*
 * Finds the named variables of a statement, rewrites them as numbered placeholders and lists a
 * statement's words. FindVariables and NumberVariables both rest on ScanVariables, which reports
 * each occurrence by offset and name, so they agree on what a variable is and on the order of
 * names. Comments and quoted texts are recognised by ScanSpan with PostgreSQL's forms, whatever
 * engine the session uses.
 */
#include "db/sql_text.h"

#include <functional>

#include "db/sql_lexer.h"
#include "platform/text.h"

namespace korvex::db {
namespace {

// Narrower than the lexer's function of the same name: non-ASCII bytes do not count, so a
// variable's name ends before them.
bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

// The index after the literal, quoted identifier, comment or dollar-quoted body that starts at
// `i`; `i` itself when none starts there.
size_t SkipNonCode(std::string_view sql, size_t i) {
  return ScanSpan(sql, i, kPostgresLexis).end;
}

// Calls `visit` with the offset and the name of every variable occurrence.
void ScanVariables(std::string_view sql,
                   const std::function<void(size_t, std::string_view)>& visit) {
  size_t i = 0;
  while (i < sql.size()) {
    size_t skipped = SkipNonCode(sql, i);
    if (skipped != i) {
      i = skipped;
      continue;
    }
    char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
    if (sql[i] == ':' && (next == ':' || next == '=')) {
      // Both characters are passed at once; after a single step, the second ":" of "a::int" would
      // read as a variable named "int".
      i += 2;
    } else if (sql[i] == ':' && IsNameStart(next)) {
      size_t end = i + 1;
      while (end < sql.size() && IsNameChar(sql[end]))
        ++end;
      visit(i, sql.substr(i + 1, end - i - 1));
      i = end;
    } else {
      ++i;
    }
  }
}

int IndexOf(const std::vector<std::string>& names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (SameText(names[i], name))
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::vector<std::string> FindVariables(std::string_view sql) {
  std::vector<std::string> names;
  ScanVariables(sql, [&](size_t, std::string_view name) {
    if (IndexOf(names, name) < 0)
      names.emplace_back(name);
  });
  return names;
}

NumberedStatement NumberVariables(std::string_view sql) {
  return NumberVariables(sql, [](std::string number, std::string_view) { return number; });
}

NumberedStatement NumberVariables(std::string_view sql, const Placeholder& placeholder) {
  NumberedStatement numbered;
  // Everything in `sql` before this index is already in the output, either copied or replaced.
  size_t copied = 0;
  ScanVariables(sql, [&](size_t offset, std::string_view name) {
    int index = IndexOf(numbered.names, name);
    if (index < 0) {
      index = static_cast<int>(numbered.names.size());
      numbered.names.emplace_back(name);
    }
    numbered.text.append(sql.substr(copied, offset - copied));
    numbered.text += placeholder('$' + std::to_string(index + 1), name);
    // In "a=:x or b=:X" the first match is at 2 and sets this to 4; the second, at 10, copies " or
    // b=" and reuses number 1. The result is "a=$1 or b=$1" with the single name "x".
    copied = offset + 1 + name.size();
  });
  numbered.text.append(sql.substr(copied));
  return numbered;
}

std::vector<std::string> StatementWords(std::string_view sql, size_t limit, bool leading_only) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < sql.size() && words.size() < limit) {
    char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == ';') {
      ++i;
    } else if (Span span = ScanSpan(sql, i, kPostgresLexis);
               span.kind == SpanKind::LineComment || span.kind == SpanKind::BlockComment) {
      i = span.end;
    } else if (IsNameStart(c)) {
      size_t end = i;
      // Digits end a word: "utf8" gives "UTF", and the "8" is then handled as any other character.
      while (end < sql.size() && IsNameStart(sql[end]))
        ++end;
      words.push_back(UpperAscii(sql.substr(i, end - i)));
      i = end;
    } else if (leading_only) {
      // "SELECT 1" with a limit of 5 gives "SELECT" and "?"; with a limit of 1 the loop ends
      // before the "?" is added.
      words.emplace_back("?");
      break;
    } else {
      size_t skipped = SkipNonCode(sql, i);
      i = skipped != i ? skipped : i + 1;
    }
  }
  return words;
}

}  // namespace korvex::db
