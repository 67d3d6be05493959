/*
 * Finds where comments, quoted texts and dollar-quoted bodies end in SQL text. ScanSpan decides by
 * the character at one position which form starts there and gets the index just after it, mostly
 * from a helper. A caller continues from that index; when nothing starts, `end` equals `pos` and
 * the caller has to advance by itself. No state is kept between calls, so a walk must begin
 * outside any span: a position inside a literal would be read as code.
 */
#include "db/sql_lexer.h"

namespace korvex::db {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsNameStart(char c) {
  // Where char is signed, bytes from 0x80 up are negative, and without the cast the last
  // comparison would never hold.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Index just after a quoted run whose body starts at `from`; a doubled quote stays inside, and
// with `backslash` a backslash escapes the next character. An unclosed run lasts to the end.
std::size_t QuotedEnd(std::string_view text, std::size_t from, char quote, bool backslash) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (backslash && text[i] == '\\') {
      // With the loop's own increment this passes the escaped character, so a quote after a
      // backslash does not close the run.
      ++i;
    } else if (text[i] == quote) {
      // In 'it''s' the quotes at 3 and 4 are a pair; the one at 6 closes, and the answer is 7.
      if (i + 1 < text.size() && text[i + 1] == quote) {
        ++i;
      } else {
        return i + 1;
      }
    }
  }
  return text.size();
}

// Just after the comment's closing "*/"; kNone when it never closes.
std::size_t BlockCommentEnd(std::string_view text, std::size_t pos, bool nested) {
  int depth = 1;
  std::size_t i = pos + 2;
  while (i + 1 < text.size()) {
    if (text[i] == '*' && text[i + 1] == '/') {
      i += 2;
      if (--depth == 0)
        return i;
    } else if (nested && text[i] == '/' && text[i + 1] == '*') {
      i += 2;
      ++depth;
    } else {
      ++i;
    }
  }
  return kNone;
}

}  // namespace

bool IsWordChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '$' || c == '#';
}

std::size_t LineEnd(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r')
    ++pos;
  return pos;
}

std::string_view DollarTag(std::string_view text, std::size_t start) {
  std::size_t i = start + 1;
  if (i < text.size() && IsNameStart(text[i])) {
    // IsWordChar accepts "$" too; without the exclusion the loop would run over the "$" that ends
    // the tag.
    while (i < text.size() && IsWordChar(text[i]) && text[i] != '$' && text[i] != '#')
      ++i;
  }
  if (i < text.size() && text[i] == '$')
    return text.substr(start, i + 1 - start);
  return {};
}

int CountLineBreaks(std::string_view text) {
  int breaks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A CR before an LF is left for the LF to count: "a\r\nb\rc" has 2 breaks.
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
      ++breaks;
  }
  return breaks;
}

Span ScanSpan(std::string_view text, std::size_t pos, const SqlLexis& lexis) {
  const char c = text[pos];
  const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
  // After a word character, "E" or "$" belongs to a name, as in "a$b$", and opens no quote.
  const auto after_word = [&] { return pos > 0 && IsWordChar(text[pos - 1]); };
  switch (c) {
    case '-':
      if (next == '-')
        return {SpanKind::LineComment, LineEnd(text, pos)};
      break;
    case '/':
      if (next == '*') {
        std::size_t end = BlockCommentEnd(text, pos, lexis.nested_block_comments);
        return {SpanKind::BlockComment, end == kNone ? text.size() : end, end != kNone};
      }
      break;
    case '\'':
    case '"':
      return {SpanKind::QuotedText, QuotedEnd(text, pos + 1, c, false)};
    case 'e':
    case 'E':
      if (lexis.escape_strings && next == '\'' && !after_word())
        return {SpanKind::QuotedText, QuotedEnd(text, pos + 2, '\'', true)};
      break;
    case '$':
      if (lexis.dollar_quotes && !after_word()) {
        std::string_view tag = DollarTag(text, pos);
        if (!tag.empty()) {
          std::size_t close = text.find(tag, pos + tag.size());
          return {SpanKind::QuotedText, close == kNone ? text.size() : close + tag.size()};
        }
      }
      break;
    default:
      break;
  }
  return {SpanKind::None, pos};
}

}  // namespace korvex::db
