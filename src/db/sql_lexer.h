// The one walk over SQL text that every reader of it shares: where a string literal, a quoted
// identifier, a comment or a dollar-quoted body starts and ends. The script splitter, the
// substitution of "&" variables and the statement lexer (sql_text.h) all skip these spans through
// ScanSpan, so a quoting form added here reaches each of them.
//
// Pure functions, safe to call from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvex::db {

// The quoting forms an engine's lexer knows beyond '..', "..", -- and /* */.
struct SqlLexis {
  bool dollar_quotes = false;          // $tag$ ... $tag$ bodies
  bool nested_block_comments = false;  // /* /* */ */ closes once per opening
  bool escape_strings = false;         // E'...' with backslash escapes
};

// PostgreSQL's lexer knows all three.
inline constexpr SqlLexis kPostgresLexis{true, true, true};

enum class SpanKind { None, LineComment, BlockComment, QuotedText };
struct Span {
  SpanKind kind = SpanKind::None;
  std::size_t end = 0;  // just after the span; the text's end when it never closes
  bool closed = true;   // false for a block comment that never closes
};

// The comment, string, quoted identifier or dollar-quoted body that starts at `pos`; kind None
// (end == pos) when none starts there.
Span ScanSpan(std::string_view text, std::size_t pos, const SqlLexis& lexis);

// The tag ("$$" or "$name$") of a dollar quote opening at `start`, empty when none opens there
// ("$1" is a parameter, not a quote).
std::string_view DollarTag(std::string_view text, std::size_t start);

// Characters of unquoted names (ASCII letters, digits, "_", "$", "#" and any non-ASCII byte).
bool IsWordChar(char c);

// The index of the first CR or LF at or after `pos`; the text's size when there is none.
std::size_t LineEnd(std::string_view text, std::size_t pos);

// The line breaks in `text`: a CR LF, a lone LF and a lone CR are one each, as the splitter counts
// the lines it numbers.
int CountLineBreaks(std::string_view text);

}  // namespace korvex::db
