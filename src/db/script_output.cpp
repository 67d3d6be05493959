/*
 * Turns the result of an executed command into the text lines a script's output shows. One path
 * builds a single feedback sentence by looking up the command tag in small constant tables, going
 * from row counts to fixed phrases to object statements and ending in a general wording. The other
 * lays out a query as padded columns, or breaks free text into lines, and appends to a vector the
 * caller owns. The functions keep no state between calls, so they need no order.
 */
#include "db/script_output.h"

#include <array>

#include "platform/text.h"

namespace korvex::db {

namespace {

struct TagText {
  std::string_view tag;
  std::string_view text;
};

// Tags that report a number of rows, with the word the feedback ends in.
constexpr std::array<TagText, 7> kRowTags = {{
    {"INSERT", "inserted"},
    {"UPDATE", "updated"},
    {"DELETE", "deleted"},
    {"MERGE", "merged"},
    {"COPY", "copied"},
    {"FETCH", "fetched"},
    {"MOVE", "moved"},
}};

// Tags of object statements ("CREATE TABLE" -> "Table created").
constexpr std::array<TagText, 3> kObjectVerbs = {{
    {"CREATE", "created"},
    {"ALTER", "altered"},
    {"DROP", "dropped"},
}};

// Whole tags with a fixed feedback. Any other tag says "<Tag> completed" ("Vacuum completed").
constexpr std::array<TagText, 24> kFixedTags = {{
    {"TRUNCATE TABLE", "Table truncated"},
    {"GRANT", "Grant succeeded"},
    {"GRANT ROLE", "Grant succeeded"},
    {"REVOKE", "Revoke succeeded"},
    {"REVOKE ROLE", "Revoke succeeded"},
    {"COMMIT", "Commit complete"},
    {"ROLLBACK", "Rollback complete"},
    {"BEGIN", "Transaction started"},
    {"START TRANSACTION", "Transaction started"},
    {"SAVEPOINT", "Savepoint created"},
    {"RELEASE", "Savepoint released"},
    {"SET", "Session altered"},
    {"RESET", "Session altered"},
    {"SET CONSTRAINTS", "Constraints set"},
    {"DO", "PL/SQL procedure successfully completed"},
    {"CALL", "Call completed"},
    {"COMMENT", "Comment created"},
    {"LOCK TABLE", "Table(s) locked"},
    {"ANALYZE", "Table analyzed"},
    {"PREPARE", "Statement prepared"},
    {"DEALLOCATE", "Statement deallocated"},
    {"DEALLOCATE ALL", "Statements deallocated"},
    {"REFRESH MATERIALIZED VIEW", "Materialized view refreshed"},
    {"DISCARD ALL", "Session discarded"},
}};

// Matches exactly and with regard to case, so callers pass upper-case tags. The pointer leads into
// the table itself and is null when nothing matches.
template <std::size_t N>
const TagText* FindTag(const std::array<TagText, N>& table, std::string_view tag) {
  for (const TagText& entry : table) {
    if (entry.tag == tag)
      return &entry;
  }
  return nullptr;
}

std::string RowCount(long long count, std::string_view verb) {
  return std::to_string(count) + (count == 1 ? " row " : " rows ") + std::string(verb);
}

// Empty pieces are dropped, so doubled blanks do not shift the word positions that
// CompilationWarning relies on.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string& word : Split(text, ' ')) {
    if (!word.empty())
      words.push_back(UpperAscii(word));
  }
  return words;
}

// Characters of a UTF-8 text (continuation bytes not counted), for aligning columns.
std::size_t Width(std::string_view text) {
  std::size_t width = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx: "é" is C3 A9, so only C3 counts and the width is
    // 1.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      ++width;
  }
  return width;
}

void AppendRow(const std::vector<std::string_view>& cells, int width,
               std::vector<std::string>& lines) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0)
      line += ' ';
    line += cells[i];
    std::size_t used = Width(cells[i]);
    // The subtraction below is unsigned; without this test a cell longer than the column would
    // wrap it to a huge count.
    if (used < static_cast<std::size_t>(width))
      line.append(width - used, ' ');
  }
  // For a line of blanks only, find_last_not_of gives npos, and npos + 1 is 0, so the whole line
  // is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  lines.push_back(std::move(line));
}

}  // namespace

std::string Feedback(const ExecResult& result) {
  if (result.has_rows) {
    return result.rows.empty() ? "no rows selected" : RowCount(result.rows.size(), "selected");
  }
  const std::string& tag = result.command_tag;
  if (tag.empty())
    return "Statement processed";
  // Without a blank, find gives npos and the verb is the whole tag; "INSERT 0 1" gives "INSERT".
  std::string_view verb = std::string_view(tag).substr(0, tag.find(' '));
  if (const TagText* rows = FindTag(kRowTags, verb))
    return RowCount(result.rows_affected, rows->text);
  // CREATE TABLE AS and SELECT INTO report SELECT without returning rows.
  if (verb == "SELECT")
    return "Table created";
  if (const TagText* fixed = FindTag(kFixedTags, tag))
    return std::string(fixed->text);
  const TagText* object = FindTag(kObjectVerbs, verb);
  // The size test keeps a bare "CREATE" out, which ends as "Create completed". For "CREATE TABLE"
  // the verb has 6 characters, so the object starts at offset 7.
  if (object != nullptr && verb.size() < tag.size()) {
    return Capitalize(tag.substr(verb.size() + 1)) + " " + std::string(object->text);
  }
  return Capitalize(tag) + " completed";
}

std::string CompilationWarning(std::string_view command) {
  std::vector<std::string> words = Words(command.substr(0, command.find_first_of("\r\n(")));
  std::size_t next = 1;
  // More than three words means words[3], the object after OR REPLACE, exists.
  if (words.size() > 3 && words[1] == "OR" && words[2] == "REPLACE")
    next = 3;
  std::string object = "Statement";
  std::string verb = "processed";
  const TagText* found = words.empty() ? nullptr : FindTag(kObjectVerbs, words[0]);
  // Without a known verb and an object word the defaults stay: "Statement processed".
  if (found != nullptr && next < words.size()) {
    object = Capitalize(words[next]);
    if (next + 1 < words.size() && words[next + 1] == "BODY")
      object += " body";
    verb = found->text;
  }
  return "Warning: " + object + " " + verb + " with compilation errors";
}

void AppendQuery(const ExecResult& result, int width, std::vector<std::string>& lines) {
  std::vector<std::string_view> cells(result.columns.begin(), result.columns.end());
  AppendRow(cells, width, lines);
  const std::string dashes(width, '-');
  // All cells view the one `dashes` string; width 3 and two columns give "--- ---".
  AppendRow(std::vector<std::string_view>(cells.size(), dashes), width, lines);
  for (const Row& row : result.rows) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // A missing or null value prints as blanks, just like an empty string; values beyond the
      // headings are not printed.
      cells[i] = i < row.size() && row[i] ? std::string_view(*row[i]) : std::string_view();
    }
    AppendRow(cells, width, lines);
  }
}

// Empty text still appends one empty line, while "a\n\nb" gives "a", "" and "b".
void AppendLines(std::string_view text, std::vector<std::string>& lines) {
  std::size_t pos = 0;
  while (true) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(pos));
      return;
    }
    lines.emplace_back(text.substr(pos, end - pos));
    // CR LF is stepped over as one break; otherwise its LF would add an empty line.
    pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    if (pos == text.size())
      return;  // a final line break ends the last line
  }
}

}  // namespace korvex::db
