#include "db/script_splitter.h"

#include <algorithm>
#include <array>
#include <utility>

#include "db/sql_lexer.h"

namespace korvex::db {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}
bool IsLineBreak(char c) {
  return c == '\n' || c == '\r';
}
char UpperAsciiChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// `word` equals `upper` (an upper-case ASCII word) without regard to case.
bool IsWord(std::string_view word, std::string_view upper) {
  return word.size() == upper.size() &&
         std::equal(word.begin(), word.end(), upper.begin(),
                    [](char a, char b) { return UpperAsciiChar(a) == b; });
}

bool IsOneOf(std::string_view word, const std::vector<std::string_view>& uppers) {
  return std::any_of(uppers.begin(), uppers.end(),
                     [word](std::string_view upper) { return IsWord(word, upper); });
}

// `word` is `full` or an abbreviation of it of at least `min_length` characters.
bool IsAbbreviation(std::string_view word, std::string_view full, std::size_t min_length) {
  return word.size() >= min_length && word.size() <= full.size() &&
         IsWord(word, full.substr(0, word.size()));
}

struct Abbreviation {
  std::string_view full;
  std::size_t min_length;
};

struct ScriptWord {
  Abbreviation word;
  ScriptAction action;
};

constexpr std::array<ScriptWord, 13> kScriptWords = {{
    {{"REMARK", 3}, ScriptAction::Remark},
    {{"QUIT", 4}, ScriptAction::Quit},
    {{"EXIT", 4}, ScriptAction::Exit},
    {{"PAUSE", 5}, ScriptAction::Pause},
    {{"DEFINE", 3}, ScriptAction::Define},
    {{"UNDEFINE", 5}, ScriptAction::Undefine},
    {{"PROMPT", 3}, ScriptAction::Prompt},
    {{"CONNECT", 3}, ScriptAction::Connect},
    {{"DISCONNECT", 4}, ScriptAction::Disconnect},
    {{"SET", 3}, ScriptAction::Set},
    {{"WHENEVER", 8}, ScriptAction::Whenever},
    {{"SHOW", 3}, ScriptAction::Ignored},
    {{"SPOOL", 3}, ScriptAction::Ignored},
}};

struct SetWord {
  Abbreviation word;
  SetOption option;
};

constexpr std::array<SetWord, 7> kSetWords = {{
    {{"SCAN", 4}, SetOption::Scan},
    {{"FEEDBACK", 4}, SetOption::Feedback},
    {{"ECHO", 4}, SetOption::Echo},
    {{"TERMOUT", 4}, SetOption::TermOut},
    {{"EXITONERROR", 4}, SetOption::ExitOnError},
    {{"COLWIDTH", 3}, SetOption::ColWidth},
    {{"DEFINE", 3}, SetOption::Define},
}};

ScriptAction FindScriptAction(std::string_view word) {
  for (const ScriptWord& entry : kScriptWords) {
    if (IsAbbreviation(word, entry.word.full, entry.word.min_length))
      return entry.action;
  }
  return ScriptAction::None;
}

std::size_t AfterLineBreak(std::string_view text, std::size_t pos) {
  if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')
    return pos + 2;
  return pos + 1;
}

std::string_view TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (IsBlank(text[end - 1]) || IsLineBreak(text[end - 1])))
    --end;
  return text.substr(0, end);
}

// A "-" ends the line (blanks may follow) and is no comment's "--".
bool EndsWithContinuation(std::string_view line) {
  line = TrimRight(line);
  return !line.empty() && line.back() == '-' && (line.size() < 2 || line[line.size() - 2] != '-');
}

// Where one command ends: the end of its text and where splitting goes on.
struct CommandEnd {
  std::size_t text_end;
  std::size_t next;
};

class Splitter {
 public:
  Splitter(std::string_view text, const ScriptSyntax& syntax, const CommandSink& each)
      : text_(text), syntax_(syntax), each_(each) {}

  void Split() {
    std::size_t pos = 0;
    std::size_t comments = kNone;  // where the comments before the next command began
    while (!stopped_) {
      pos = SkipGap(pos, comments);
      if (pos >= text_.size())
        break;
      if (IsSlashLine(pos)) {  // a "/" with nothing to end
        pos = LineEnd(text_, pos);
        continue;
      }
      if (text_[pos] == ';') {  // an empty statement
        ++pos;
        continue;
      }
      pos = AddCommand(comments == kNone ? pos : comments, pos);
      comments = kNone;
    }
    // A comment that never closes swallowed the rest of the text: it goes to the server, which
    // reports it as psql does, so the item fails instead of skipping what follows silently.
    if (comments == kNone || stopped_)
      return;
    if (open_comment_)
      Emit(CommandKind::Sql, ScriptAction::None, comments, comments, kNone);
    else
      Emit(CommandKind::Script, ScriptAction::Remark, comments, comments, kNone);
  }

 private:
  // Adds the command whose first word is at `pos` (its text from `begin`); answers where the next
  // one may start.
  std::size_t AddCommand(std::size_t begin, std::size_t pos) {
    std::vector<std::string_view> words = ReadWords(pos, 5);
    auto [kind, action] = text_[pos] == '@' ? std::pair(CommandKind::Script, ScriptAction::RunFile)
                                            : Classify(pos, words);
    CommandEnd end{LineEnd(text_, pos), LineEnd(text_, pos)};
    if (action == ScriptAction::Call) {
      end.text_end = end.next = CallEnd(pos);
    } else if (kind == CommandKind::Sql || kind == CommandKind::PlsqlUnit) {
      end = FindEnd(pos, kind, words);
    }
    Emit(kind, action, begin, pos, end.text_end);
    return end.next;
  }

  void Emit(CommandKind kind, ScriptAction action, std::size_t begin, std::size_t pos,
            std::size_t end) {
    std::string_view text = TrimRight(text_.substr(begin, end == kNone ? kNone : end - begin));
    stopped_ = !each_(ScriptCommand{kind, action, std::string(text), pos - begin, LineAt(pos)});
  }

  std::pair<CommandKind, ScriptAction> Classify(std::size_t pos,
                                                const std::vector<std::string_view>& words) const {
    if (IsPsqlRestriction(pos))
      return {CommandKind::Script, ScriptAction::Remark};
    if (words.empty())
      return {CommandKind::Unknown, ScriptAction::None};
    std::string_view first = words[0];
    if (syntax_.exec_is_call && IsAbbreviation(first, "EXECUTE", 4))
      return {CommandKind::PlsqlUnit, ScriptAction::Call};
    if (IsWord(first, "WITH") && words.size() > 1 && IsOneOf(words[1], syntax_.plsql_with_objects))
      return {CommandKind::PlsqlUnit, ScriptAction::None};
    if (IsWord(first, "SET")) {
      std::string_view option = words.size() > 1 ? words[1] : std::string_view();
      bool sql =
          IsOneOf(option, syntax_.set_sql_words) ||
          (syntax_.set_is_sql_unless_script_option && FindSetOption(option) == SetOption::None);
      if (!sql)
        return {CommandKind::Script, ScriptAction::Set};
      return {CommandKind::Sql, ScriptAction::None};
    }
    if (IsOneOf(first, syntax_.sql_keywords)) {
      if (IsOneOf(first, syntax_.plsql_openers) ||
          IsOneOf(CreatedObject(words), syntax_.plsql_create_objects)) {
        return {CommandKind::PlsqlUnit, ScriptAction::None};
      }
      return {CommandKind::Sql, ScriptAction::None};
    }
    ScriptAction action = FindScriptAction(first);
    if (action != ScriptAction::None)
      return {CommandKind::Script, action};
    return {CommandKind::Unknown, ScriptAction::None};
  }

  // psql's \restrict and \unrestrict lines, which every newer pg_dump writes around its script:
  // they forbid psql's backslash commands in between, and the component runs none anyway.
  bool IsPsqlRestriction(std::size_t pos) const {
    if (text_[pos] != '\\')
      return false;
    std::size_t end = pos + 1;
    while (end < text_.size() && IsWordChar(text_[end]))
      ++end;
    std::string_view word = text_.substr(pos + 1, end - pos - 1);
    return IsWord(word, "RESTRICT") || IsWord(word, "UNRESTRICT");
  }

  // The object word of CREATE [OR REPLACE] [EDITIONABLE|NONEDITIONABLE] <object> (Oracle's own
  // export writes the editioning word); empty for any other command.
  static std::string_view CreatedObject(const std::vector<std::string_view>& words) {
    if (words.size() < 2 || !IsWord(words[0], "CREATE"))
      return {};
    std::size_t i = 1;
    if (words.size() >= 4 && IsWord(words[1], "OR") && IsWord(words[2], "REPLACE"))
      i = 3;
    if (i + 1 < words.size() &&
        (IsWord(words[i], "EDITIONABLE") || IsWord(words[i], "NONEDITIONABLE")))
      ++i;
    return words[i];
  }

  // The end of an EXEC[UTE] command: its line, and each next one while a line ends with "-".
  std::size_t CallEnd(std::size_t pos) const {
    std::size_t end = LineEnd(text_, pos);
    while (end < text_.size() && EndsWithContinuation(text_.substr(pos, end - pos))) {
      pos = AfterLineBreak(text_, end);
      end = LineEnd(text_, pos);
    }
    return end;
  }

  // Scans a SQL command or a PL/SQL unit from its first word to its end.
  CommandEnd FindEnd(std::size_t pos, CommandKind kind,
                     const std::vector<std::string_view>& words) const {
    std::string_view object = CreatedObject(words);
    const bool atomic =
        syntax_.begin_atomic_bodies && (IsWord(object, "FUNCTION") || IsWord(object, "PROCEDURE"));
    int parens = 0;
    int blocks = 0;  // BEGIN ATOMIC ... END nesting (CASE ... END counts inside it)
    std::size_t i = pos;
    while (i < text_.size()) {
      const char c = text_[i];
      if (IsLineBreak(c)) {
        std::size_t line = AfterLineBreak(text_, i);
        if (IsSlashLine(line))
          return {i, LineEnd(text_, line)};
        i = line;
        continue;
      }
      Span span = ScanSpan(text_, i, syntax_.lexis);
      if (span.kind != SpanKind::None) {
        i = span.end;
        continue;
      }
      if (IsWordChar(c)) {
        std::size_t word_end = i;
        while (word_end < text_.size() && IsWordChar(text_[word_end]))
          ++word_end;
        if (atomic)
          CountBlock(text_.substr(i, word_end - i), blocks);
        i = word_end;
        continue;
      }
      if (c == ';' && kind == CommandKind::Sql && EndsWithSemicolon(i, parens, blocks)) {
        return {i, i + 1};
      }
      if (c == '(')
        ++parens;
      if (c == ')' && parens > 0)
        --parens;
      ++i;
    }
    return {text_.size(), text_.size()};
  }

  static void CountBlock(std::string_view word, int& blocks) {
    if (IsWord(word, "BEGIN") || (blocks > 0 && IsWord(word, "CASE"))) {
      ++blocks;
    } else if (blocks > 0 && IsWord(word, "END")) {
      --blocks;
    }
  }

  bool EndsWithSemicolon(std::size_t pos, int parens, int blocks) const {
    if (syntax_.semicolon_ends_anywhere)
      return parens == 0 && blocks == 0;
    return RestOfLineIsEmpty(pos + 1);
  }

  // Nothing but blanks and comments follows `pos` on its line.
  bool RestOfLineIsEmpty(std::size_t pos) const {
    while (pos < text_.size() && !IsLineBreak(text_[pos])) {
      if (IsBlank(text_[pos])) {
        ++pos;
        continue;
      }
      Span span = ScanSpan(text_, pos, syntax_.lexis);
      if (span.kind == SpanKind::LineComment)
        return true;
      if (span.kind != SpanKind::BlockComment)
        return false;
      pos = span.end;
    }
    return true;
  }

  // The line starting at `pos` holds only "/" (blanks around it allowed).
  bool IsSlashLine(std::size_t pos) const {
    while (pos < text_.size() && IsBlank(text_[pos]))
      ++pos;
    if (pos >= text_.size() || text_[pos] != '/')
      return false;
    ++pos;
    while (pos < text_.size() && IsBlank(text_[pos]))
      ++pos;
    return pos >= text_.size() || IsLineBreak(text_[pos]);
  }

  // Skips blanks, line breaks and comments; `comments` keeps where the first comment began.
  std::size_t SkipGap(std::size_t pos, std::size_t& comments) {
    while (pos < text_.size()) {
      if (IsBlank(text_[pos]) || IsLineBreak(text_[pos])) {
        ++pos;
        continue;
      }
      Span span = ScanSpan(text_, pos, syntax_.lexis);
      if (span.kind != SpanKind::LineComment && span.kind != SpanKind::BlockComment)
        break;
      if (comments == kNone)
        comments = pos;
      if (span.kind == SpanKind::BlockComment && !span.closed)
        open_comment_ = true;
      pos = span.end;
    }
    return pos;
  }

  // Up to `count` words from `pos`, comments and line breaks between them skipped.
  std::vector<std::string_view> ReadWords(std::size_t pos, std::size_t count) {
    std::vector<std::string_view> words;
    std::size_t ignored = kNone;
    while (words.size() < count) {
      pos = SkipGap(pos, ignored);
      if (pos >= text_.size() || !IsWordChar(text_[pos]))
        break;
      if (ScanSpan(text_, pos, syntax_.lexis).kind != SpanKind::None)
        break;
      std::size_t end = pos;
      while (end < text_.size() && IsWordChar(text_[end]))
        ++end;
      words.push_back(text_.substr(pos, end - pos));
      pos = end;
    }
    return words;
  }

  // 1-based line of `pos`; positions are asked in increasing order.
  int LineAt(std::size_t pos) {
    for (; counted_ < pos && counted_ < text_.size(); ++counted_) {
      const char c = text_[counted_];
      if (c == '\n' ||
          (c == '\r' && (counted_ + 1 >= text_.size() || text_[counted_ + 1] != '\n'))) {
        ++line_;
      }
    }
    return line_;
  }

  std::string_view text_;
  const ScriptSyntax& syntax_;
  const CommandSink& each_;
  bool stopped_ = false;
  std::size_t counted_ = 0;
  int line_ = 1;
  // A comment between commands that never closes (it reaches the end of the text).
  bool open_comment_ = false;
};

}  // namespace

std::string CallBlock(const ScriptCommand& command) {
  std::string_view text = std::string_view(command.text).substr(command.start);
  std::size_t word_end = 0;
  while (word_end < text.size() && IsWordChar(text[word_end]))
    ++word_end;
  std::string statement;
  std::size_t pos = word_end;
  while (pos < text.size()) {
    std::size_t end = LineEnd(text, pos);
    std::string_view line = text.substr(pos, end - pos);
    if (end < text.size()) {
      line = TrimRight(line);
      line.remove_suffix(1);  // every line but the last ends with its continuation hyphen
    }
    statement.append(line);
    if (end < text.size())
      statement += '\n';
    pos = end < text.size() ? AfterLineBreak(text, end) : end;
  }
  std::string_view body = TrimRight(statement);
  body.remove_prefix(std::min(body.find_first_not_of(" \t\r\n"), body.size()));
  // A comment that ends the line follows the block, or it would swallow the block's end.
  std::string_view comment;
  for (std::size_t i = 0; i < body.size();) {
    Span span = ScanSpan(body, i, SqlLexis{});
    if (span.kind == SpanKind::LineComment && span.end >= body.size()) {
      comment = body.substr(i);
      body = TrimRight(body.substr(0, i));
      break;
    }
    i = span.kind == SpanKind::None ? i + 1 : span.end;
  }
  if (!body.empty() && body.back() == ';')
    body = TrimRight(body.substr(0, body.size() - 1));
  if (body.empty())
    return {};
  std::string block =
      command.text.substr(0, command.start) + "BEGIN " + std::string(body) + "; END;";
  if (!comment.empty())
    block += " " + std::string(comment);
  return block;
}

SetOption FindSetOption(std::string_view word) {
  for (const SetWord& entry : kSetWords) {
    if (IsAbbreviation(word, entry.word.full, entry.word.min_length))
      return entry.option;
  }
  return SetOption::None;
}

void ForEachCommand(std::string_view text, const ScriptSyntax& syntax, const CommandSink& each) {
  Splitter(text, syntax, each).Split();
}

std::vector<ScriptCommand> SplitScript(std::string_view text, const ScriptSyntax& syntax) {
  std::vector<ScriptCommand> commands;
  ForEachCommand(text, syntax, [&commands](ScriptCommand command) {
    commands.push_back(std::move(command));
    return true;
  });
  return commands;
}

}  // namespace korvex::db
