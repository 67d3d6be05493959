#include "db/ora_script.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <deque>
#include <span>
#include <utility>

#include "db/dialect.h"
#include "db/main_data_module.h"
#include "db/script_output.h"
#include "db/script_splitter.h"
#include "db/script_syntax.h"
#include "db/session.h"
#include "db/sql_lexer.h"
#include "db/sql_text.h"
#include "db/substitution.h"
#include "platform/errors.h"
#include "platform/interruption.h"
#include "platform/text.h"

namespace korvex::db {

namespace {

// A command the component refuses by itself: an unknown line, a malformed script command, a
// CONNECT.
class CommandRefused : public Error {
 public:
  using Error::Error;
};

enum class Outcome { Done, Failed, Quit };

constexpr std::string_view kNoSuchCommand = "такої команди";
constexpr std::string_view kNoSuchOption = "такого параметра";

// How many SQL commands, and how many bytes of them, may wait to go to the server together.
constexpr std::size_t kBatchCommands = 200;
constexpr std::size_t kBatchBytes = 1 << 20;

std::string EntriesText(std::span<const std::string> entries) {
  std::size_t size = 0;
  for (const std::string& entry : entries)
    size += entry.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& entry : entries) {
    text += entry;
    text += "\r\n";
  }
  return text;
}

// How a message names the line of the item's file it is about.
std::string LineNote(int line) {
  return " (рядок " + std::to_string(line) + ")";
}

std::string_view TrimBlanks(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos)
    return {};
  return text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
}

// The first word of a script command line and the text after it.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view line) {
  std::size_t end = 0;
  while (end < line.size() && IsWordChar(line[end]))
    ++end;
  return {line.substr(0, end), TrimBlanks(line.substr(end))};
}

std::vector<std::string_view> BlankSeparated(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while ((pos = text.find_first_not_of(" \t", pos)) != std::string_view::npos) {
    std::size_t end = text.find_first_of(" \t", pos);
    if (end == std::string_view::npos)
      end = text.size();
    words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// A DEFINE value: 'text' or "text" (doubled quotes inside undoubled), else as written.
std::string Unquote(std::string_view value) {
  if (value.size() < 2 || (value[0] != '\'' && value[0] != '"') || value.back() != value[0]) {
    return std::string(value);
  }
  std::string text;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    text += value[i];
    if (value[i] == value[0] && value[i + 1] == value[0])
      ++i;
  }
  return text;
}

// A CONNECT line with its password hidden ("CONNECT app/********@db"): the echo reaches the run
// log, which must never hold a password.
std::string HidePassword(std::string_view line) {
  std::size_t slash = line.find('/');
  if (slash == std::string_view::npos)
    return std::string(line);
  std::size_t end = line.find_first_of("@ \t", slash + 1);
  if (end == std::string_view::npos)
    end = line.size();
  if (end == slash + 1)
    return std::string(line);
  return std::string(line.substr(0, slash + 1)) + "********" + std::string(line.substr(end));
}

// One run of the component: the settings as the script changes them, and its variables.
class ScriptRun {
 public:
  // `lines_before` lines of the text precede the item's own text and are not counted in the line
  // numbers a refusal names.
  ScriptRun(TcOraScript& script, const ScriptSyntax& syntax, int lines_before)
      : session_(script.GetSession()),
        syntax_(syntax),
        out_(script.Output),
        exit_on_error_(script.ExitOnError),
        scan_(script.ScanVariables),
        options_(script.OutputOptions),
        col_width_(script.ColWidth),
        lines_before_(lines_before) {}

  bool ExitOnError() const { return exit_on_error_; }

  // Runs one command and writes its output: the echo, what it answered, then an empty line.
  Outcome Execute(const ScriptCommand& command) {
    const std::size_t before = out_.size();
    const bool sql = command.kind == CommandKind::Sql || command.kind == CommandKind::PlsqlUnit;
    Write(Shown(sql ? options_.sql : options_.non_sql), Echo(command));
    Outcome outcome = Outcome::Done;
    try {
      if (sql) {
        WriteResult(session_.Execute(Substituted(ServerText(command)), nullptr));
      } else if (command.kind == CommandKind::Script) {
        outcome = RunScriptCommand(command);
      } else {
        throw CommandRefused("Невідома команда \"" + std::string(Line(command)) + "\"");
      }
    } catch (const DatabaseError& error) {
      outcome = WriteError(command, error);
    } catch (const UndefinedVariable& error) {
      outcome = Refuse(command, error);
    } catch (const CommandRefused& error) {
      outcome = Refuse(command, error);
    }
    if (out_.size() > before)
      out_.emplace_back();
    return outcome;
  }

  // The output of a SQL command that ran in a batch, as Execute writes it.
  Outcome Report(const ScriptCommand& command, const BatchOutcome& ran) {
    const std::size_t before = out_.size();
    Write(Shown(options_.sql), Echo(command));
    if (ran.failure)
      std::rethrow_exception(ran.failure);
    Outcome outcome = Outcome::Done;
    if (ran.error) {
      outcome = WriteError(command, *ran.error);
    } else {
      WriteResult(ran.result);
    }
    if (out_.size() > before)
      out_.emplace_back();
    return outcome;
  }

  std::string Substituted(std::string_view text) const {
    return scan_ ? variables_.Substitute(text, syntax_) : std::string(text);
  }

  // Whether the command is a SET that cannot fail and changes only how the script reports (echo,
  // feedback, terminal output) or whether it ends at a failure: nothing the server is sent or how
  // its text is substituted. Such a command may wait for its turn among statements on their way
  // to the server, without a round trip of its own.
  bool OnlyReporting(const ScriptCommand& command) const {
    if (command.kind != CommandKind::Script || command.action != ScriptAction::Set)
      return false;
    std::string line;
    try {
      line = CommandLine(command);
    } catch (const UndefinedVariable&) {
      return false;
    }
    const std::vector<std::string_view> words = BlankSeparated(SplitWord(line).second);
    if (words.empty() || words.size() % 2 != 0)
      return false;
    for (std::size_t i = 0; i < words.size(); i += 2) {
      const SetOption option = FindSetOption(words[i]);
      if (option != SetOption::Feedback && option != SetOption::Echo &&
          option != SetOption::TermOut && option != SetOption::ExitOnError)
        return false;
      if (!SameText(words[i + 1], "ON") && !SameText(words[i + 1], "OFF"))
        return false;
    }
    return true;
  }

 private:
  Outcome WriteError(const ScriptCommand& command, const DatabaseError& error) {
    // A unit created invalid is not a failed command: units created out of dependency order
    // compile once the schema is recompiled (the service scripts do that after every run).
    if (error.Number() == kOraCompiledWithErrors) {
      Write(Shown(options_.feedback), CompilationWarning(Line(command)));
      return Outcome::Done;
    }
    std::string message = error.what();
    if (error.StatementLine() > 0) {
      // The line of the item's file: where the command's text begins, comments before its first
      // word included (the server counts from there), plus the line the server named in it.
      const int text_line =
          command.line - lines_before_ - CountLineBreaks(command.text.substr(0, command.start));
      message.insert(std::min(message.find_first_of("\r\n"), message.size()),
                     LineNote(text_line + error.StatementLine() - 1));
    }
    Write(options_.error, message);
    return Outcome::Failed;
  }

  // What the server gets of a SQL command or PL/SQL unit.
  static std::string ServerText(const ScriptCommand& command) {
    if (command.action != ScriptAction::Call)
      return command.text;
    std::string block = CallBlock(command);
    if (block.empty())
      throw CommandRefused("EXECUTE потребує інструкції PL/SQL: EXECUTE процедура(аргументи)");
    return block;
  }

  static std::string Echo(const ScriptCommand& command) {
    if (command.action != ScriptAction::Connect)
      return command.text;
    return command.text.substr(0, command.start) + HidePassword(Line(command));
  }

  static std::string_view Line(const ScriptCommand& command) {
    return std::string_view(command.text).substr(command.start);
  }

  // The component's own refusals name the line; the engine's errors are written as they come.
  Outcome Refuse(const ScriptCommand& command, const Error& error) {
    const int line = command.line - lines_before_;
    Write(options_.error, error.what() + LineNote(line));
    return Outcome::Failed;
  }

  bool Shown(bool option) const { return option && termout_; }

  void Write(bool enabled, std::string_view text) {
    if (enabled)
      AppendLines(text, out_);
  }

  void WriteResult(const ExecResult& result) {
    if (result.has_rows && Shown(options_.data))
      AppendQuery(result, col_width_, out_);
    for (const std::string& notice : result.notices)
      Write(Shown(options_.data), notice);
    Write(Shown(options_.feedback), Feedback(result));
  }

  // A script command's line as it is acted on: substituted, and without the ";" that SQL*Plus
  // users end script commands with out of habit.
  std::string CommandLine(const ScriptCommand& command) const {
    std::string line = Substituted(Line(command));
    if (command.action != ScriptAction::Prompt && !line.empty() && line.back() == ';')
      line.pop_back();
    return line;
  }

  Outcome RunScriptCommand(const ScriptCommand& command) {
    if (command.action == ScriptAction::Remark)
      return Outcome::Done;
    std::string line = CommandLine(command);
    auto [word, rest] = SplitWord(line);
    switch (command.action) {
      case ScriptAction::Prompt:
        Write(termout_, rest);
        break;
      case ScriptAction::Quit:
      case ScriptAction::Exit:
        return Outcome::Quit;
      case ScriptAction::Connect:
      case ScriptAction::Disconnect:
        throw CommandRefused(UpperAscii(word) +
                             " заборонено: скрипт патча виконується в сеансі самого інсталятора "
                             "і не може його змінювати");
      case ScriptAction::Define:
        Define(rest);
        break;
      case ScriptAction::Undefine:
        for (std::string_view name : BlankSeparated(rest))
          variables_.Undefine(name);
        break;
      case ScriptAction::Set:
        Set(rest);
        break;
      case ScriptAction::Whenever:
        Whenever(rest);
        break;
      case ScriptAction::Ignored:
        NoteIgnored(UpperAscii(word), kNoSuchCommand);
        break;
      case ScriptAction::RunFile:
        RefuseRunFile(line);
      default:  // PAUSE: nobody is there to answer
        break;
    }
    return Outcome::Done;
  }

  // WHENEVER SQLERROR EXIT ... stops the item at its first failed command, as EXITONERROR does;
  // CONTINUE goes on. Operating-system errors have no meaning here.
  void Whenever(std::string_view text) {
    std::vector<std::string_view> words = BlankSeparated(text);
    bool sql_error = !words.empty() && SameText(words[0], "SQLERROR");
    bool os_error = !words.empty() && SameText(words[0], "OSERROR");
    bool exit = words.size() > 1 && SameText(words[1], "EXIT");
    bool go_on = words.size() > 1 && SameText(words[1], "CONTINUE");
    if (!(sql_error || os_error) || !(exit || go_on))
      throw CommandRefused("WHENEVER потребує SQLERROR або OSERROR, а за ним EXIT або CONTINUE");
    if (os_error) {
      NoteIgnored("WHENEVER OSERROR", kNoSuchCommand);
      return;
    }
    exit_on_error_ = exit;
  }

  // `no_such` ends the note: "... не має такої команди" or "... такого параметра".
  void NoteIgnored(const std::string& what, std::string_view no_such) {
    Write(termout_,
          what + " пропущено: компонент скриптів інсталятора не має " + std::string(no_such));
  }

  // A call of another script fails rather than runs an item of the archive: items run once each,
  // in name order, so a called one would run twice; skipping the call would lose its changes
  // unnoticed.
  [[noreturn]] static void RefuseRunFile(std::string_view line) {
    std::string_view name = line.substr(line.find_first_not_of('@'));
    throw CommandRefused(std::string(line) +
                         " не виконано: скрипт патча не може викликати інші скрипти; зробіть \"" +
                         std::string(TrimBlanks(name)) +
                         "\" елементом теки версії (елементи виконуються в порядку назв) або "
                         "вставте його текст сюди");
  }

  void Define(std::string_view text) {
    if (text.empty()) {
      for (const auto& [name, value] : variables_.All())
        ShowDefinition(name, value);
      return;
    }
    std::size_t name_end = 0;
    while (name_end < text.size() && IsVariableName(text.substr(name_end, 1)))
      ++name_end;
    std::string_view name = text.substr(0, name_end);
    std::string_view after = TrimBlanks(text.substr(name_end));
    if (name.empty() || (!after.empty() && after[0] != '=')) {
      throw CommandRefused("DEFINE потребує назви з літер, цифр і \"_\": DEFINE назва = значення");
    }
    if (after.empty()) {
      const std::string* value = variables_.Find(name);
      if (value == nullptr)
        throw UndefinedVariable(std::string(name));
      ShowDefinition(UpperAscii(name), *value);
      return;
    }
    variables_.Define(name, Unquote(TrimBlanks(after.substr(1))));
  }

  void ShowDefinition(std::string_view name, std::string_view value) {
    Write(termout_, "DEFINE " + std::string(name) + " = \"" + std::string(value) + "\" (CHAR)");
  }

  void Set(std::string_view text) {
    std::vector<std::string_view> words = BlankSeparated(text);
    if (words.empty())
      throw CommandRefused("SET потребує параметра та його значення");
    for (std::size_t i = 0; i < words.size(); i += 2) {
      SetOption option = FindSetOption(words[i]);
      // SQL*Plus has many options (SERVEROUTPUT, VERIFY, PAGESIZE, ...) that shape its screen and
      // not what a script does; their values may be several words, so the rest of the line goes.
      if (option == SetOption::None) {
        NoteIgnored("SET " + UpperAscii(words[i]), kNoSuchOption);
        return;
      }
      if (i + 1 >= words.size()) {
        throw CommandRefused("SET " + UpperAscii(words[i]) + " потребує значення");
      }
      Apply(option, words[i], words[i + 1]);
    }
  }

  void Apply(SetOption option, std::string_view name, std::string_view value) {
    if (option == SetOption::ColWidth) {
      int width = 0;
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), width);
      if (error != std::errc() || end != value.data() + value.size() || width < 1) {
        throw CommandRefused("SET " + UpperAscii(name) + " потребує додатного числа, а не \"" +
                             std::string(value) + "\"");
      }
      col_width_ = width;
      return;
    }
    // DEFINE ON/OFF is SCAN by its newer name; a new prefix character is not followed.
    if (option == SetOption::Define && !SameText(value, "ON") && !SameText(value, "OFF")) {
      NoteIgnored("SET " + UpperAscii(name) + " " + std::string(value), kNoSuchOption);
      return;
    }
    if (!SameText(value, "ON") && !SameText(value, "OFF")) {
      throw CommandRefused("SET " + UpperAscii(name) + " приймає ON або OFF, а не \"" +
                           std::string(value) + "\"");
    }
    const bool on = SameText(value, "ON");
    switch (option) {
      case SetOption::Scan:
      case SetOption::Define:
        scan_ = on;
        break;
      case SetOption::Feedback:
        options_.feedback = on;
        break;
      case SetOption::Echo:
        options_.sql = options_.non_sql = on;
        break;
      case SetOption::TermOut:
        termout_ = on;
        break;
      default:
        exit_on_error_ = on;
        break;
    }
  }

  Session& session_;
  const ScriptSyntax& syntax_;
  std::vector<std::string>& out_;
  bool exit_on_error_;
  bool scan_;
  ScriptOutputOptions options_;
  // TERMOUT OFF silences everything but error messages, which the error list must still carry.
  bool termout_ = true;
  int col_width_;
  int lines_before_;
  SubstitutionVariables variables_;
};

// COMMIT or END: a statement that makes the work before it stay.
bool EndsTransaction(std::string_view sql) {
  const std::vector<std::string> words = StatementWords(sql, 1, true);
  return !words.empty() && (words[0] == "COMMIT" || words[0] == "END");
}

// The entries joined with line breaks, each freed as soon as it is in: a script item of hundreds
// of MB is held once, not twice, while it runs.
std::string TakeJoined(std::vector<std::string>& entries) {
  std::size_t size = 0;
  for (const std::string& entry : entries)
    size += entry.size() + 1;
  std::string text;
  text.reserve(size);
  for (std::string& entry : entries) {
    if (&entry != &entries.front())
      text += '\n';
    text += entry;
    std::string().swap(entry);
  }
  entries.clear();
  return text;
}

// The lines that the entries before the last one take in the joined text (a CR LF is one break).
int LinesBeforeLastEntry(const std::vector<std::string>& entries) {
  int lines = 0;
  for (std::size_t e = 0; e + 1 < entries.size(); ++e)
    lines += CountLineBreaks(entries[e]) + 1;  // and the break that joins it to the next entry
  return lines;
}

// The commands of one or several scripts on their way to the server. Consecutive SQL commands
// wait to go together, across the bounds of the scripts too, up to a bound; anything else (a
// script command: SET, DEFINE, QUIT, ...) is acted on after them, alone, but for a SET that only
// changes how its script reports, which waits for its turn among them. Each script keeps a run
// of its own (settings, variables, line numbers) and is reported on its own: its output and error
// entries are written once the script before it has ended, so they are what running the scripts
// one by one writes.
class CommandFlow {
 public:
  CommandFlow(TcOraScript& script, ScriptBegin begin, ScriptEnd end, ScriptMayStop may_stop)
      : script_(script),
        syntax_(script.GetSession().GetDialect().Syntax()),
        begin_(std::move(begin)),
        end_(std::move(end)),
        may_stop_(std::move(may_stop)) {}

  // Splits the next script, taking its entries over, and sends its commands on; false once the
  // flow has stopped.
  bool Add(std::vector<std::string>& lines) {
    if (stopped_)
      return false;
    const std::size_t index = parts_.size();
    Part& part = parts_.emplace_back(script_, syntax_, LinesBeforeLastEntry(lines));
    const std::string text = TakeJoined(lines);
    Guarded([&] {
      // Commands are run as the splitter finds them, so the script's text is not held twice.
      ForEachCommand(text, syntax_, [&](ScriptCommand command) {
        if (stopped_ || part.ended) {
          part.cut = !part.ended;
          return false;
        }
        ++part.waiting;
        if (command.kind == CommandKind::Sql) {
          pending_bytes_ += command.text.size();
          pending_.push_back({index, std::move(command), false});
          if (pending_.size() >= kBatchCommands || pending_bytes_ >= kBatchBytes)
            Flush();
        } else if (!SqlPending(index) && part.run.OnlyReporting(command)) {
          // Nothing of its own script waits before it, so it acts where it stands.
          pending_.push_back({index, std::move(command), true});
        } else {
          Flush();
          if (!stopped_ && !part.ended)
            RunAlone(index, command);
        }
        return true;
      });
    });
    return !stopped_;
  }

  // Runs what still waits and ends the last script; whether every command succeeded.
  bool Finish() {
    Guarded([&] {
      Flush();
      if (!parts_.empty())
        Open(parts_.size() - 1);
      Close();
    });
    return succeeded_;
  }

  // How many of the scripts, from the first, ran to their end (on their own, or through a QUIT or
  // a failure with EXITONERROR): all of them unless a stop or an interruption cut the flow short.
  std::size_t Whole() const {
    std::size_t whole = 0;
    while (whole < next_ && whole < parts_.size() &&
           (parts_[whole].ended || (!parts_[whole].cut && parts_[whole].waiting == 0)))
      ++whole;
    return whole;
  }

 private:
  struct Part {
    Part(TcOraScript& script, const ScriptSyntax& syntax, int lines_before)
        : run(script, syntax, lines_before) {}
    ScriptRun run;
    // No further command of it runs: it quit, or failed with EXITONERROR.
    bool ended = false;
    // The flow stopped before all its commands were split.
    bool cut = false;
    // Its commands split but not yet done.
    std::size_t waiting = 0;
    std::chrono::steady_clock::duration elapsed{};
  };
  struct Pending {
    std::size_t part;
    ScriptCommand command;
    bool local;  // a script command that waits for its turn here (ScriptRun::OnlyReporting)
  };

  // Whether a SQL command of script `index` (the last one added) waits to be sent.
  bool SqlPending(std::size_t index) const {
    for (auto it = pending_.rbegin(); it != pending_.rend() && it->part == index; ++it) {
      if (!it->local)
        return true;
    }
    return false;
  }

  // An error leaving the flow still ends the script being reported, so its output reaches the
  // caller; should that fail as well, the first error is the one that goes on.
  void Guarded(const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      try {
        Close();
      } catch (...) {
      }
      throw;
    }
  }

  // Makes script `index` the one reported: ends the one before and begins each up to it (those
  // without commands too). A begin that answers false stops the flow, and so does an
  // interruption, unless what is being reported is committed already.
  void Open(std::size_t index) {
    while (!stopped_ && next_ <= index) {
      Close();
      script_.Output.clear();
      reported_ = 0;
      if (begin_ && ((!holding_ && InterruptRequested()) || !begin_(next_))) {
        stopped_ = true;
        return;
      }
      open_ = true;
      ++next_;
    }
  }

  void Close() {
    if (!open_)
      return;
    open_ = false;
    if (end_)
      end_(next_ - 1, parts_[next_ - 1].elapsed);
  }

  void RunAlone(std::size_t index, const ScriptCommand& command) {
    Open(index);
    if (stopped_)
      return;
    Part& part = parts_[index];
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = part.run.Execute(command);
    part.elapsed += std::chrono::steady_clock::now() - start;
    Done(index, outcome);
  }

  // After each command: its error entry, the callbacks, and whether its script or the whole flow
  // goes on.
  void Done(std::size_t index, Outcome outcome) {
    Part& part = parts_[index];
    --part.waiting;
    if (outcome == Outcome::Failed) {
      succeeded_ = false;
      script_.Errors.push_back(EntriesText(std::span(script_.Output).subspan(reported_)));
      reported_ = script_.Output.size();
      if (script_.OnError)
        script_.OnError();
    }
    if (script_.AfterCommand)
      script_.AfterCommand();
    if (outcome == Outcome::Quit || (outcome == Outcome::Failed && part.run.ExitOnError()))
      part.ended = true;
    // An interruption cancelled the running command; nothing may run after it. What a COMMIT
    // that succeeded made permanent is reported first.
    if (!holding_ && InterruptRequested())
      stopped_ = true;
  }

  // Runs the script commands waiting in pending_[from, to) that are acted on in their turn.
  void RunLocal(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && !stopped_; ++i) {
      if (pending_[i].local && !parts_[pending_[i].part].ended)
        RunAlone(pending_[i].part, pending_[i].command);
    }
  }

  // Statements of a later script may run ahead of its begin, to be rolled back should a stop come
  // there; its COMMIT may not, unless no begin up to that script can stop the flow: once sent, it
  // makes them permanent whatever comes.
  bool MayCommitAhead(std::size_t first, std::size_t last) const {
    if (!may_stop_)
      return false;
    for (std::size_t part = first + 1; part <= last; ++part) {
      if (may_stop_(part))
        return false;
    }
    return true;
  }

  // Sends the waiting commands in batches, the commands of an ended script left out; the session
  // stops a batch after a failed statement, and the rest is sent again.
  void Flush() {
    std::size_t next = 0;
    while (!stopped_) {
      // An interruption that came before a command was sent leaves it unsent.
      if (InterruptRequested()) {
        stopped_ = true;
        break;
      }
      std::vector<std::size_t> batch;
      std::vector<std::string> texts;
      try {
        for (std::size_t i = next; i < pending_.size() && batch.size() < window_; ++i) {
          Part& part = parts_[pending_[i].part];
          if (part.ended || pending_[i].local)
            continue;
          if (!batch.empty() && pending_[i].part != pending_[batch.front()].part &&
              EndsTransaction(pending_[i].command.text) &&
              !MayCommitAhead(pending_[batch.front()].part, pending_[i].part))
            break;
          texts.push_back(part.run.Substituted(pending_[i].command.text));
          batch.push_back(i);
        }
      } catch (const UndefinedVariable&) {
        // The batch ends before the command that cannot be substituted; run alone, it says why.
      }
      if (batch.empty()) {
        while (next < pending_.size() && parts_[pending_[next].part].ended)
          ++next;
        if (next == pending_.size())
          break;
        RunAlone(pending_[next].part, pending_[next].command);
        ++next;
        continue;
      }
      RunLocal(next, batch.front());
      // The script of a batch's first statement has begun before anything is sent: only the
      // statements after it can run ahead of their script's begin, and the session batches plain
      // data changes only, which a rollback undoes.
      Open(pending_[batch.front()].part);
      if (stopped_)
        break;
      std::vector<BatchOutcome> outcomes;
      const auto start = std::chrono::steady_clock::now();
      try {
        outcomes = script_.GetSession().ExecuteBatch(texts);
      } catch (const DatabaseError& error) {
        outcomes = {BatchOutcome{{}, error, nullptr}};  // the connection broke: the first failed
      }
      Check(!outcomes.empty());
      Charge(batch, outcomes.size(), std::chrono::steady_clock::now() - start);
      ReportBatch(batch, outcomes);
      next = batch[outcomes.size() - 1] + 1;
      // A batch cut short (a failed statement, or one the session runs alone) leaves its rest to
      // be sent again: the next batch is only as long as this one ran and grows back while
      // batches run whole, so failing statements cost a round trip each instead of a resend of
      // everything behind them.
      window_ =
          outcomes.size() < batch.size() ? outcomes.size() : std::min(kBatchCommands, window_ * 2);
    }
    pending_.clear();
    pending_bytes_ = 0;
  }

  // Reports a batch's outcomes in order, with the script commands waiting between them. Those up
  // to its last COMMIT that succeeded are permanent: they are reported whatever comes, and an
  // interruption takes effect after them.
  void ReportBatch(const std::vector<std::size_t>& batch,
                   const std::vector<BatchOutcome>& outcomes) {
    std::size_t committed = 0;
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
      const BatchOutcome& outcome = outcomes[k];
      if (!outcome.error && !outcome.failure && outcome.result.command_tag == "COMMIT")
        committed = k + 1;
    }
    for (std::size_t k = 0; k < outcomes.size() && !stopped_; ++k) {
      const Pending& command = pending_[batch[k]];
      holding_ = k < committed;
      if (k > 0)
        RunLocal(batch[k - 1] + 1, batch[k]);
      Open(command.part);
      if (stopped_)
        break;
      const Outcome outcome = parts_[command.part].run.Report(command.command, outcomes[k]);
      holding_ = k + 1 < committed;
      Done(command.part, outcome);
    }
    holding_ = false;
  }

  // A round trip shared by several scripts counts in the time of each of them: a wait in one
  // held them all.
  void Charge(const std::vector<std::size_t>& batch, std::size_t ran,
              std::chrono::steady_clock::duration elapsed) {
    std::size_t charged = parts_.size();
    for (std::size_t k = 0; k < ran; ++k) {
      const std::size_t part = pending_[batch[k]].part;
      if (part != charged)
        parts_[part].elapsed += elapsed;
      charged = part;
    }
  }

  TcOraScript& script_;
  const ScriptSyntax& syntax_;
  ScriptBegin begin_;
  ScriptEnd end_;
  ScriptMayStop may_stop_;
  std::deque<Part> parts_;
  std::vector<Pending> pending_;
  std::size_t pending_bytes_ = 0;
  std::size_t window_ = kBatchCommands;  // the most commands the next batch may take
  // The next script to begin, and whether the one before it is still open.
  std::size_t next_ = 0;
  bool open_ = false;
  // Where the output not yet in an error entry begins: each line reaches the error list once, so
  // a rerun that fails on thousands of duplicate keys costs what its output costs.
  std::size_t reported_ = 0;
  bool succeeded_ = true;
  bool stopped_ = false;
  // Outcomes that a COMMIT made permanent are being reported: nothing stops the flow before them.
  bool holding_ = false;
};

}  // namespace

TcOraScript::TcOraScript(Session& session) : session_(session) {}

TcOraScript::~TcOraScript() = default;

bool TcOraScript::Run() {
  Output.clear();
  CommandFlow flow(*this, nullptr, nullptr, nullptr);
  flow.Add(Lines);
  return flow.Finish();
}

bool TcOraScript::RunSeveral(const std::function<bool(std::vector<std::string>&)>& next,
                             const ScriptBegin& begin, const ScriptEnd& end,
                             const ScriptMayStop& may_stop, std::size_t* whole) {
  Output.clear();
  CommandFlow flow(*this, begin, end, may_stop);
  std::vector<std::string> lines;
  while (next(lines) && flow.Add(lines)) {
  }
  const bool succeeded = flow.Finish();
  if (whole != nullptr)
    *whole = flow.Whole();
  return succeeded;
}

std::string TcOraScript::OutputText() const {
  return EntriesText(Output);
}

TcOraScript& OraScript() {
  return dmMain().OraScript();
}

namespace {

// The shared instance, or null when there is none yet (asking must not create it).
TcOraScript* ExistingOraScript() {
  if (!HasDataModule() || !dmMain().HasOraScript())
    return nullptr;
  return &dmMain().OraScript();
}

}  // namespace

std::string GetErrorsText() {
  TcOraScript* script = ExistingOraScript();
  return script == nullptr ? std::string() : EntriesText(script->Errors);
}

bool EntriesPiece(const std::vector<std::string>& entries, size_t index, std::string_view& piece) {
  if (index / 2 >= entries.size())
    return false;
  piece = index % 2 == 0 ? std::string_view(entries[index / 2]) : std::string_view("\r\n");
  return true;
}

bool GetErrorsPiece(size_t index, std::string_view& piece) {
  TcOraScript* script = ExistingOraScript();
  return script != nullptr && EntriesPiece(script->Errors, index, piece);
}

bool GetLogPiece(size_t index, std::string_view& piece) {
  TcOraScript* script = ExistingOraScript();
  return script != nullptr && EntriesPiece(script->Log, index, piece);
}

bool HasScriptErrors() {
  TcOraScript* script = ExistingOraScript();
  return script != nullptr && !script->Errors.empty();
}

std::string GetLogText() {
  TcOraScript* script = ExistingOraScript();
  return script == nullptr ? std::string() : EntriesText(script->Log);
}

void ClearLog() {
  if (TcOraScript* script = ExistingOraScript())
    script->Log.clear();
}

std::vector<std::string> TakeLog() {
  TcOraScript* script = ExistingOraScript();
  return script == nullptr ? std::vector<std::string>() : std::exchange(script->Log, {});
}

}  // namespace korvex::db
