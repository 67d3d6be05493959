// The script component of the SQL*Plus kind: splits its lines into commands (script_splitter.h),
// substitutes "&name" variables, runs each command on the session in order, goes on after a failed
// one, and writes an output list of the SQL*Plus kind. The shared instance (OraScript()) also owns
// the error list and the log through which every executor of a patch run reports.
//
// Each Run starts from the settings below; a script's SET and DEFINE commands change its own run
// only, so one patch item cannot change how the next one runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::db {

class Session;

// Called before a script of RunSeveral is reported (its index, from 0); false ends the run there.
using ScriptBegin = std::function<bool(std::size_t)>;
// Called after a script of RunSeveral: its index and the time of the server calls that carried its
// commands.
using ScriptEnd = std::function<void(std::size_t, std::chrono::steady_clock::duration)>;
// Whether the begin of script `index` of RunSeveral might answer false for another reason than an
// interruption (which the run watches itself).
using ScriptMayStop = std::function<bool(std::size_t)>;

// What the output list receives: echo of SQL and of script commands, query data, feedback lines
// and error messages.
struct ScriptOutputOptions {
  bool sql = true;
  bool non_sql = true;
  bool data = true;
  bool feedback = true;
  bool error = true;
};

class TcOraScript {
 public:
  explicit TcOraScript(Session& session);
  ~TcOraScript();
  TcOraScript(const TcOraScript&) = delete;
  TcOraScript& operator=(const TcOraScript&) = delete;

  Session& GetSession() const { return session_; }

  // Settings (the component's defaults). The component never commits: that is the run owner's.
  bool ExitOnError = false;
  bool ScanVariables = true;
  ScriptOutputOptions OutputOptions;
  int ColWidth = 40;

  // The script text, in entries (each may hold many lines); the run joins them with line breaks
  // and empties the list.
  // The last entry is the item's own text: the line a refusal names counts from its start, so
  // that a banner put before it does not shift the line of the item's file.
  std::vector<std::string> Lines;
  // The output of the last run, line by line.
  std::vector<std::string> Output;
  // Every failed command adds one entry: the output since the previous failed command of the run
  // (or the run's start) up to and including its error, each line followed by CR LF. Joined, the
  // entries of a run whose last command failed are its whole output, every line once.
  std::vector<std::string> Errors;
  // Filled by the executors (the output of each item and its elapsed time); Run does not touch it.
  std::vector<std::string> Log;

  // OnError is called after each failed command, once its entry is in Errors; AfterCommand after
  // every command (after OnError for a failed one).
  std::function<void()> AfterCommand;
  std::function<void()> OnError;

  // Runs Lines, taking their text over (Lines is empty afterwards, so a large script is not held
  // twice); false when any command failed.
  bool Run();
  // Runs several scripts one after another, each as Run runs it (its own settings, variables and
  // output; its failed commands in Errors, the line numbers of its refusals its own), while
  // consecutive SQL commands of neighbouring scripts go to the server together. `next` fills in
  // the next script's entries (as Lines) and answers false when there is none. `begin` comes
  // before a script's first command is reported, with Output emptied; when it answers false, the
  // run ends there, and commands of later scripts that already ran stay in the open transaction
  // for the caller to roll back (only plain data changes and anonymous blocks ever run ahead: the
  // session sends only those in a batch, and a script's COMMIT never goes before its begin, but
  // where `may_stop` allows it). `end` comes after a script's last command, with Output holding
  // its output, also when an error leaves the run. Answers false when any command failed.
  // A script's COMMIT goes in a batch before the begins of the scripts after the batch's first
  // only when `may_stop` answers false for each of them (without `may_stop`, never); once it
  // succeeded, what it made permanent is reported whatever comes: their begins must answer true,
  // and an interruption takes effect after it. `whole`, when given, receives how many of the
  // scripts, from the first, ran to their end (a QUIT or a failure with EXITONERROR is an end):
  // all of them unless a stop or an interruption cut the run short.
  bool RunSeveral(const std::function<bool(std::vector<std::string>&)>& next,
                  const ScriptBegin& begin, const ScriptEnd& end,
                  const ScriptMayStop& may_stop = {}, std::size_t* whole = nullptr);
  // The output so far, each line followed by CR LF.
  std::string OutputText() const;

 private:
  Session& session_;
};

// The shared instance of the process's data module.
TcOraScript& OraScript();
// Errors / Log of the shared instance, each entry followed by CR LF; empty when no instance exists.
std::string GetErrorsText();
// A list's text as GetErrorsText joins it (each entry followed by CR LF), a piece at a time, for
// writing it without joining it: piece 2k is entry k, piece 2k + 1 its CR LF; false past the last.
bool EntriesPiece(const std::vector<std::string>& entries, size_t index, std::string_view& piece);
// EntriesPiece over Errors / Log of the shared instance; false when no instance exists.
bool GetErrorsPiece(size_t index, std::string_view& piece);
bool GetLogPiece(size_t index, std::string_view& piece);
// Whether the shared instance's Errors holds anything (false when no instance exists).
bool HasScriptErrors();
std::string GetLogText();
// Empties Log of the shared instance (Errors stays).
void ClearLog();
// Log of the shared instance, moved out: the log is empty afterwards.
std::vector<std::string> TakeLog();

}  // namespace korvex::db
