#include "db/postgres/postgres_errors.h"

#include <array>
#include <utility>

#include "db/database_error.h"
#include "db/sql_lexer.h"
#include "platform/text.h"

namespace korvex::db {

int OraNumberForSqlState(std::string_view sqlstate) {
  static constexpr std::array<std::pair<std::string_view, int>, 13> kNumbers = {{
      {"28P01", kOraInvalidLogon},          // invalid_password
      {"28000", kOraInvalidLogon},          // invalid_authorization_specification (no such role)
      {"57P03", kOraInitOrShutdown},        // cannot_connect_now (starting up, shutting down)
      {"3D000", kOraBadConnectIdentifier},  // invalid_catalog_name: no such database
      {"53300", 18},                        // too_many_connections: maximum sessions exceeded
      {"23505", 1},                         // unique_violation: unique constraint violated
      {"23502", 1400},                      // not_null_violation: cannot insert NULL
      {"23503", 2291},                      // foreign_key_violation: integrity constraint violated
      {"42P01", 942},                       // undefined_table: table or view does not exist
      {"42601", 900},                       // syntax_error: invalid SQL statement
      {"57014", kOraUserCancel},            // query_canceled: user requested cancel
      {"40P01", 60},                        // deadlock_detected
      {"57P01", 28},                        // admin_shutdown: your session has been killed
  }};
  for (const auto& [state, number] : kNumbers) {
    if (state == sqlstate)
      return number;
  }
  return 0;
}

namespace {

bool IsSqlStateChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// Removes the "XXXXX: " that verbose messages put after a severity and answers the last code
// (several servers may have been tried; the last one decided).
std::string StripSqlStates(std::string& text) {
  std::string sqlstate;
  for (size_t at = 0; at < text.size(); ++at) {
    bool severity = false;
    for (std::string_view word : {"FATAL:  ", "ERROR:  ", "PANIC:  "}) {
      severity = severity || text.compare(at, word.size(), word) == 0;
    }
    size_t code = at + 8;
    if (!severity || code + 7 > text.size() || text.compare(code + 5, 2, ": ") != 0)
      continue;
    bool valid = true;
    for (size_t i = code; i < code + 5; ++i)
      valid = valid && IsSqlStateChar(text[i]);
    if (!valid)
      continue;
    sqlstate = text.substr(code, 5);
    text.erase(code, 7);
  }
  return sqlstate;
}

}  // namespace

LogonFailure ParseVerboseLogonError(std::string_view verbose_message) {
  // Drop the LOCATION lines (source file and line of the server) that verbose messages add.
  std::string text;
  size_t start = 0;
  while (start < verbose_message.size()) {
    size_t end = verbose_message.find('\n', start);
    if (end == std::string_view::npos)
      end = verbose_message.size();
    std::string_view line = verbose_message.substr(start, end - start);
    if (line.substr(0, 10) != "LOCATION: ") {
      if (!text.empty())
        text += '\n';
      text.append(line);
    }
    start = end + 1;
  }
  LogonFailure failure;
  failure.sqlstate = StripSqlStates(text);
  failure.message = Trim(text);
  return failure;
}

int LineOfPosition(std::string_view text, const char* position) {
  if (position == nullptr)
    return 0;
  int32_t wanted = 0;
  try {
    wanted = ParseInt32(position);
  } catch (const ConversionError&) {
    return 0;
  }
  // The session speaks UTF-8: a character starts at every byte that does not continue one.
  int32_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++characters == wanted)
      return 1 + CountLineBreaks(text.substr(0, i));
  }
  return 0;
}

int LineOfBlockContext(std::string_view text, const char* context) {
  if (context == nullptr)
    return 0;
  // The outermost frame, the block itself, is the last line; functions it called come before.
  std::string_view frames = context;
  std::string_view frame = frames.substr(frames.find_last_of('\n') + 1);
  constexpr std::string_view kFrame = "PL/pgSQL function inline_code_block line ";
  if (!frame.starts_with(kFrame))
    return 0;
  frame.remove_prefix(kFrame.size());
  int32_t line = 0;
  try {
    line = ParseInt32(frame.substr(0, frame.find(' ')));
  } catch (const ConversionError&) {
    return 0;
  }
  for (std::size_t pos = 0; pos < text.size() && line > 0;) {
    Span span = ScanSpan(text, pos, kPostgresLexis);
    if (span.kind == SpanKind::QuotedText && text[pos] == '$') {
      const std::size_t body = pos + DollarTag(text, pos).size();
      return 1 + CountLineBreaks(text.substr(0, body)) + line - 1;
    }
    pos = span.kind == SpanKind::None ? pos + 1 : span.end;
  }
  return 0;
}

std::string HideSecret(std::string text, std::string_view secret) {
  if (secret.empty())
    return text;
  constexpr std::string_view kMask = "********";
  size_t at = 0;
  while ((at = text.find(secret, at)) != std::string::npos) {
    text.replace(at, secret.size(), kMask);
    at += kMask.size();
  }
  return text;
}

std::string HideQuotedParts(std::string_view text) {
  std::string hidden;
  bool inside = false;
  for (char c : text) {
    if (c == '"') {
      hidden += inside ? "...\"" : "\"";
      inside = !inside;
    } else if (!inside) {
      hidden += c;
    }
  }
  return hidden;
}

}  // namespace korvex::db
