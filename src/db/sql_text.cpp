#include "db/sql_text.h"

#include <functional>

#include "platform/text.h"

namespace korvex::db {
namespace {

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}
// Characters of an unquoted identifier, as the server reads them (bytes of UTF-8 letters too).
bool IsIdentChar(char c) {
  return IsNameChar(c) || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsIdentStart(char c) {
  return IsNameStart(c) || static_cast<unsigned char>(c) >= 0x80;
}

// Index just after a quoted run that opens at `start` with `quote`; a doubled quote stays inside,
// and with `backslashes` a backslash escapes the next character. An unclosed run lasts to the end.
size_t SkipQuoted(std::string_view sql, size_t start, char quote, bool backslashes) {
  size_t i = start + 1;
  while (i < sql.size()) {
    char c = sql[i];
    if (backslashes && c == '\\') {
      i += 2;
    } else if (c == quote) {
      if (i + 1 < sql.size() && sql[i + 1] == quote) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return sql.size();
}

size_t SkipBlockComment(std::string_view sql, size_t start) {
  int depth = 0;
  size_t i = start;
  while (i + 1 < sql.size()) {
    if (sql[i] == '/' && sql[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (sql[i] == '*' && sql[i + 1] == '/') {
      i += 2;
      if (--depth == 0)
        return i;
    } else {
      ++i;
    }
  }
  return sql.size();
}

bool IsLineComment(std::string_view sql, size_t i) {
  return sql.compare(i, 2, "--") == 0;
}
bool IsBlockComment(std::string_view sql, size_t i) {
  return sql.compare(i, 2, "/*") == 0;
}

// The index after the literal, quoted identifier, comment or dollar-quoted body that starts at
// `i`; `i` itself when none starts there.
size_t SkipNonCode(std::string_view sql, size_t i) {
  char c = sql[i];
  bool after_ident = i > 0 && IsIdentChar(sql[i - 1]);
  if (c == '\'') {
    bool escape =
        i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && !(i > 1 && IsIdentChar(sql[i - 2]));
    return SkipQuoted(sql, i, '\'', escape);
  }
  if (c == '"')
    return SkipQuoted(sql, i, '"', false);
  if (IsLineComment(sql, i)) {
    while (i < sql.size() && sql[i] != '\n' && sql[i] != '\r')
      ++i;
    return i;
  }
  if (IsBlockComment(sql, i))
    return SkipBlockComment(sql, i);
  if (c == '$' && !after_ident) {
    std::string_view tag = DollarTag(sql, i);
    if (tag.empty())
      return i;
    size_t end = sql.find(tag, i + tag.size());
    return end == std::string_view::npos ? sql.size() : end + tag.size();
  }
  return i;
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

std::string_view DollarTag(std::string_view sql, size_t start) {
  size_t i = start + 1;
  if (i < sql.size() && IsIdentStart(sql[i])) {
    while (i < sql.size() && IsIdentChar(sql[i]) && sql[i] != '$')
      ++i;
  }
  if (i < sql.size() && sql[i] == '$')
    return sql.substr(start, i + 1 - start);
  return {};
}

std::vector<std::string> FindVariables(std::string_view sql) {
  std::vector<std::string> names;
  ScanVariables(sql, [&](size_t, std::string_view name) {
    if (IndexOf(names, name) < 0)
      names.emplace_back(name);
  });
  return names;
}

NumberedStatement NumberVariables(std::string_view sql) {
  NumberedStatement numbered;
  size_t copied = 0;
  ScanVariables(sql, [&](size_t offset, std::string_view name) {
    int index = IndexOf(numbered.names, name);
    if (index < 0) {
      index = static_cast<int>(numbered.names.size());
      numbered.names.emplace_back(name);
    }
    numbered.text.append(sql.substr(copied, offset - copied));
    numbered.text += '$' + std::to_string(index + 1);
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
    } else if (IsLineComment(sql, i) || IsBlockComment(sql, i)) {
      i = SkipNonCode(sql, i);
    } else if (IsNameStart(c)) {
      size_t end = i;
      while (end < sql.size() && IsNameStart(sql[end]))
        ++end;
      words.push_back(UpperAscii(sql.substr(i, end - i)));
      i = end;
    } else if (leading_only) {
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
