// IPatchExecutor: how the console execute command (and the backup helper) drive the update flow
// without its window: the backup switch, the run log archive's path, the memo text, the outcome,
// and the two steps Prepare and Execute.
#pragma once

#include <string>

namespace korvex {

class IPatchExecutor {
 public:
  virtual ~IPatchExecutor() = default;
  virtual void SetNeedBackup(bool need) = 0;
  virtual bool GetNeedBackup() = 0;
  // The run log archive in the work folder.
  virtual std::string GetLogFileName() = 0;
  // The memo's lines joined by line breaks.
  virtual std::string GetLogText() = 0;
  virtual bool HasErrors() = 0;
  // Why the last logon failed, in the database client's words; empty after a successful one.
  virtual std::string ConnectionError() = 0;
  // When Prepare refused because the installed version already is the target or newer: the one
  // line that says so; otherwise empty.
  virtual std::string NothingToDo() = 0;
  // Whether Execute declined to run the patch (no backup location, another session of the target
  // user, a refused verification, too little disk space): nothing was installed.
  virtual bool WasRefused() = 0;
  // Logs on (without any dialog when `silent`), makes the runner and checks readiness.
  virtual bool Prepare(bool silent) = 0;
  // The update run; call only after Prepare answered true.
  virtual void Execute() = 0;
};

}  // namespace korvex
